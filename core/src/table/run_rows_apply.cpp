#include "core/src/table/run_rows_apply.h"

#include <algorithm>

#include "core/src/table/commit_apply.h"
#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/primary_key_index.h"
#include "core/src/table/table_internals.h"
#include "core/src/saturating.h"

namespace rerazuder::core {

namespace {

// The first id that is never a row id.
constexpr std::uint64_t kRowIdLimit = 0xFFFF'FFFF'FFFF'FFFEull;

}  // namespace

Result<void> apply_run_rows(TableEngine& table, std::span<const Row> rows, std::uint64_t epoch,
                            types::HlcTimestamp commit_ts) {
    if (std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.row_id.value >= kRowIdLimit; })) {
        return fail(Error::full("row-id namespace exhausted"));
    }
    const ColumnDef* pk = table.schema().primary_key_column();
    // Rows of a run mostly carry the same columns: each set of them is
    // noted once.
    const ColumnMap* noted = nullptr;
    auto same_columns = [](const ColumnMap& a, const ColumnMap& b) {
        return std::ranges::equal(a, b, {}, &ColumnMap::value_type::first, &ColumnMap::value_type::first);
    };
    for (const Row& row : rows) {
        const std::uint64_t row_id = row.row_id.value;
        if (noted == nullptr || !same_columns(*noted, row.columns)) {
            for (const auto& [column_id, value] : row.columns) table.mutable_changes(table_internal).written_columns.insert(column_id);
            noted = &row.columns;
        }
        // Counted before a later row of the run can supersede it, so that
        // its deletion version takes it off again.
        table.mutable_counters(table_internal).row_count = saturating_add_u64(table.mutable_counters(table_internal).row_count, 1);
        if (pk == nullptr) {
            primary_key_insert(table.mutable_keys(table_internal).primary_key_index, row_id_key(row_id), row_id);
        } else if (auto key = primary_key_of(table.schema(), row)) {
            table.mutable_keys(table_internal).deleted_by_key.erase(*key);
            if (auto owner = primary_key_lookup(table.mutable_keys(table_internal).primary_key_index, *key); owner && *owner != row_id) {
                put_tombstone(table, *owner, epoch, commit_ts, true);
            }
            table.mutable_keys(table_internal).keys_by_row.note(row_id, *key);
            primary_key_insert(table.mutable_keys(table_internal).primary_key_index, std::move(*key), row_id);
        }
        table.mutable_changes(table_internal).sample.offer(row_id);
        // A kept aggregate folded the row this id named before.
        if (row_id < table.mutable_memory(table_internal).next_row_id) drop_incremental_aggregates(table);
        if (row_id >= table.mutable_memory(table_internal).next_row_id) table.mutable_memory(table_internal).next_row_id = saturating_add_u64(row_id, 1);
    }
    if (!rows.empty()) table.mutable_changes(table_internal).indexes_ready = false;
    table.mutable_counters(table_internal).write_count = saturating_add_u64(table.mutable_counters(table_internal).write_count, 1);
    return {};
}

}  // namespace rerazuder::core
