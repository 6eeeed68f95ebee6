#pragma once

// A table's staged inserts' cells read in place as the rows of the run they
// are written as: a cell is the first staged cell of its column (the one a
// row made of the cells keeps), the row ids are the ones handed out to the
// inserts, and the commit epoch is left to the run's reference (zero).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/sorted_run/run_row_source.h"

namespace rerazuder::core {

class StagedInsertRows final : public RunRowSource {
public:
    // One row id a row's cells, in row order; both outlive the source.
    StagedInsertRows(std::span<const std::vector<Cell>> rows, std::span<const std::uint64_t> row_ids);

    std::size_t size() const override { return rows_.size(); }
    std::uint64_t row_id(std::size_t row) const override { return row_ids_[row]; }
    std::uint64_t committed_epoch(std::size_t) const override { return 0; }
    bool deleted(std::size_t) const override { return false; }
    void cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>& held,
               std::vector<const Value*>& refs) const override;

private:
    std::span<const std::vector<Cell>> rows_;
    std::span<const std::uint64_t> row_ids_;
};

}  // namespace rerazuder::core
