#pragma once

// The committed rows of the log as the open's planning decoded and checked
// them, handed to the replay, so that an open decodes and checks each logged
// row once: a crash with a million rows in the log would otherwise pay both
// twice. The planning keeps only the rows of live tables above their
// checkpoint, the rows the replay reads; the replay takes each batch once
// and decodes for itself whatever it does not find here.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/src/row.h"

namespace rerazuder::core {

class RecoveredPuts {
public:
    // The checked rows of the log's record at `index`.
    void keep(std::size_t index, std::vector<Row> rows);
    // Moves them out: a batch is taken once.
    std::optional<std::vector<Row>> take(std::size_t index);

private:
    // By record index; an empty slot holds nothing the planning kept.
    std::vector<std::optional<std::vector<Row>>> rows_;
};

}  // namespace rerazuder::core
