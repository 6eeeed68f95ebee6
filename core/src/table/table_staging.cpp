/*
 * Collects a table's pending writes, checks their row ids and hands them over as one StagedWrites.
 * Rows and their freshness marks sit in parallel vectors that grow together. check_row_ids_fresh
 * reads what is staged, so it has to run before take(), which leaves nothing to check.
 */
#include "core/src/table/table_staging.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace rerazuder::core {

bool TableStaging::all_rows_fresh() const {
    return !rows_.empty() && std::all_of(fresh_.begin(), fresh_.end(), [](bool fresh) { return fresh; });
}

void TableStaging::stage_rows(std::vector<Row> rows) {
    for (Row& row : rows) stage_row(std::move(row));
}

void TableStaging::stage_deletions(const std::vector<uint64_t>& row_ids) {
    deletions_.insert(deletions_.end(), row_ids.begin(), row_ids.end());
}

StagedWrites TableStaging::take() {
    StagedWrites writes;
    // Computed before the rows are moved out, since all_rows_fresh is false for an empty list.
    writes.rows_fresh = all_rows_fresh();
    writes.rows = std::move(rows_);
    writes.deletions = std::move(deletions_);
    writes.truncate = truncate_;
    // Also resets the freshness marks and the truncate flag, which the moves above do not touch.
    clear();
    return writes;
}

Result<void> TableStaging::check_row_ids_fresh(uint64_t table_id, uint64_t next_row_id) const {
    std::unordered_set<uint64_t> staged;
    staged.reserve(rows_.size());
    for (const Row& row : rows_) {
        const uint64_t row_id = row.row_id.value;
        // With next_row_id 10, id 9 is refused and id 10 passes.
        if (row_id < next_row_id) {
            return fail(Error::invalid_argument(
                fmt::format("staged row id {} of table {} was already used", row_id, table_id)));
        }
        if (!staged.insert(row_id).second) {
            return fail(Error::invalid_argument(
                fmt::format("staged row id {} of table {} is staged twice", row_id, table_id)));
        }
    }
    return {};
}

}  // namespace rerazuder::core
