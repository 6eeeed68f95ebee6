/*
 * Finds the candidate row ids for byte patterns, either through a table's column or directly in a
 * given FM index.
 */
#include "core/src/table/fm_condition_probe.h"

#include <fmt/format.h>

namespace rerazuder::core {

Result<std::vector<uint64_t>> fm_index_rows(const TableEngine& table, uint16_t column_id,
                                            const std::vector<uint8_t>& pattern) {
    // Tested before the lookup, since an index not yet loaded could otherwise pass for a column
    // without matches.
    if (!table.changes().indexes_ready) {
        return fail(Error::other(fmt::format("FM index of column {} is not loaded", column_id)));
    }
    auto index = table.memory().indexes.fm.find(column_id);
    if (index == table.memory().indexes.fm.end()) return std::vector<uint64_t>();
    return index->second.search_all(pattern);
}

std::vector<RowIdSet> collect_pattern_row_sets(const std::vector<std::vector<uint8_t>>& patterns,
                                               const FmIndex& index) {
    std::vector<RowIdSet> sets;
    sets.reserve(patterns.size());
    for (const std::vector<uint8_t>& pattern : patterns) {
        // A pattern without matches still adds its empty set, so set i belongs to pattern i.
        sets.push_back(RowIdSet::sorted(sort_dedup_u64(index.search_all(pattern))));
    }
    return sets;
}

}  // namespace rerazuder::core
