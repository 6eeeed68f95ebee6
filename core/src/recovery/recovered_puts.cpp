#include "core/src/recovery/recovered_puts.h"

#include <utility>

namespace rerazuder::core {

void RecoveredPuts::keep(std::size_t index, std::vector<Row> rows) {
    if (index >= rows_.size()) rows_.resize(index + 1);
    rows_[index] = std::move(rows);
}

std::optional<std::vector<Row>> RecoveredPuts::take(std::size_t index) {
    if (index >= rows_.size() || !rows_[index]) return std::nullopt;
    std::optional<std::vector<Row>> taken = std::move(rows_[index]);
    rows_[index].reset();
    return taken;
}

}  // namespace rerazuder::core
