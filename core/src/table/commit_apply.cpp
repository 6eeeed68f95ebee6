/*
 * Applies committed rows and deletions to a table's in-memory state. Each row goes through index
 * maintenance, then key ownership, then the memtable, because the earlier steps need the older
 * version before the new one covers it. A key taken over from another row and an explicit deletion
 * both end in put_tombstone, which updates the live count, the kept aggregates and the tombstone
 * records together. Nothing is rolled back, so the one step that reports failure, the read in
 * apply_deletion, comes before any change.
 */
#include "core/src/table/commit_apply.h"

#include <limits>
#include <utility>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/table_index_rows.h"
#include "core/src/table/table_internals.h"
#include "core/src/saturating.h"

namespace rerazuder::core {

namespace {

// Ascending Int64 keys into an empty key index cannot collide with anything.
bool is_fast_insert(const TableEngine& table, const ColumnDef* pk, const std::vector<AppliedRow>& rows, bool check_keys) {
    // Answering false only costs the per-row lookups. Keys must strictly rise: 5, 7, 9 qualifies,
    // while 5, 7, 7 fails at the third row, whose key an earlier row of the batch already takes.
    if (rows.size() < 2 || pk == nullptr || !check_keys || !primary_key_index_is_empty(table.keys().primary_key_index)) {
        return false;
    }
    std::optional<int64_t> previous;
    for (const AppliedRow& applied : rows) {
        auto cell = applied.row.columns.find(pk->id);
        if (cell == applied.row.columns.end() || cell->second.kind() != ValueKind::Int64) return false;
        if (previous && cell->second.as_int64() <= *previous) return false;
        previous = cell->second.as_int64();
    }
    return true;
}

// The postings of a row whose key another row id takes over leave the
// bitmap indexes with it; an unreadable version leaves them to the rebuild.
void unindex_superseded(TableEngine& table, uint64_t owner) {
    auto previous = newest_live_row(table, owner);
    if (!previous) {
        table.mutable_changes(table_internal).indexes_ready = false;
        return;
    }
    if (*previous) unindex_row(table, **previous);
}

}  // namespace

KeyBytes row_id_key(uint64_t row_id) {
    KeyBytes key(8);
    // Most significant byte first, so byte order equals numeric order: row id 258 gives six zero
    // bytes, then 1 and 2.
    for (int i = 0; i < 8; ++i) key[static_cast<std::size_t>(i)] = static_cast<uint8_t>(row_id >> (56 - 8 * i));
    return key;
}

std::optional<KeyBytes> primary_key_of(const Schema& schema, const Row& row) {
    const ColumnDef* pk = schema.primary_key_column();
    if (pk == nullptr) return std::nullopt;
    auto cell = row.columns.find(pk->id);
    if (cell == row.columns.end()) return std::nullopt;
    return value_key_bytes(cell->second);
}

void put_tombstone(TableEngine& table, uint64_t row_id, uint64_t epoch, std::optional<types::HlcTimestamp> commit_ts,
                   bool look_up_first) {
    if (look_up_first) {
        auto current = be_tree_get(table.mutable_memory(table_internal).memtable, row_id, SnapshotStamp{{}, epoch});
        // A row absent from the memtable still counts as live, since it may sit in a sorted run.
        // Only a marker found there stops the decrement, so a second tombstone does not count the
        // row twice. The zero test keeps the unsigned count from wrapping.
        if (!(current && current->row.deleted) && table.mutable_counters(table_internal).row_count > 0) --table.mutable_counters(table_internal).row_count;
    }
    RowVersion marker;
    marker.row.row_id = RowId{row_id};
    marker.row.committed_epoch = epoch;
    marker.row.deleted = true;
    marker.commit_ts = commit_ts;
    memtable_put(table.mutable_memory(table_internal).memtable, std::move(marker));
    drop_incremental_aggregates(table);
    table.mutable_keys(table_internal).keys_by_row.forget(row_id);
    table.mutable_changes(table_internal).tombstones.add(row_id);
    table.mutable_changes(table_internal).has_deletes = true;
}

Result<void> apply_deletion(TableEngine& table, uint64_t row_id, uint64_t epoch,
                            std::optional<types::HlcTimestamp> commit_ts) {
    // The earliest wall-clock time: an expired row is still deleted.
    auto current = fetch_rows(table, {row_id}, SnapshotStamp{{}, epoch}, std::numeric_limits<int64_t>::min());
    if (!current) return fail(std::move(current.error()));
    const bool live = !current->empty();
    if (live) {
        unindex_row(table, current->front());
        if (auto key = primary_key_of(table.schema(), current->front())) {
            // The key is computed before the row is moved from. A key deleted again replaces the
            // row recorded for it earlier.
            table.mutable_keys(table_internal).deleted_by_key.insert_or_assign(std::move(*key), std::move(current->front()));
        }
    }
    put_tombstone(table, row_id, epoch, commit_ts, live);
    return {};
}

void apply_write_set(TableEngine& table, std::vector<AppliedRow> rows, bool check_keys) {
    const ColumnDef* pk = table.schema().primary_key_column();
    // Decided once, before the loop starts filling the index that the test needs empty.
    const bool fast_insert = is_fast_insert(table, pk, rows, check_keys);
    std::optional<index::RowIndexing> indexing;
    if (index::has_row_maintained_indexes(table.schema())) indexing.emplace(row_indexing(table));
    for (AppliedRow& applied : rows) {
        Row& row = applied.row;
        const uint64_t row_id = row.row_id.value;
        for (const auto& [column_id, value] : row.columns) table.mutable_changes(table_internal).written_columns.insert(column_id);
        // Before the put, so that a version this one replaces under the same
        // id can still be read and its postings moved.
        if (indexing) index_committed_row(table, *indexing, row, row_id < table.mutable_memory(table_internal).next_row_id);
        if (pk == nullptr) {
            primary_key_insert(table.mutable_keys(table_internal).primary_key_index, row_id_key(row_id), row_id);
        } else if (auto key = primary_key_of(table.schema(), row)) {
            if (check_keys && !fast_insert) {
                table.mutable_keys(table_internal).deleted_by_key.erase(*key);
                // The index is updated row by row, so a key repeated within the batch finds its
                // earlier row as owner. On a takeover the count nets out: from 10, the tombstone
                // makes it 9 and the put below 10 again.
                if (auto owner = primary_key_lookup(table.mutable_keys(table_internal).primary_key_index, *key); owner && *owner != row_id) {
                    // Must precede the tombstone, which would hide the owner's live version.
                    if (indexing) unindex_superseded(table, *owner);
                    put_tombstone(table, *owner, row.committed_epoch, applied.commit_ts, true);
                }
            }
            table.mutable_keys(table_internal).keys_by_row.note(row_id, *key);
            primary_key_insert(table.mutable_keys(table_internal).primary_key_index, std::move(*key), row_id);
        }
        table.mutable_changes(table_internal).sample.offer(row_id);
        // A kept aggregate folded the row this id named before.
        if (row_id < table.mutable_memory(table_internal).next_row_id) drop_incremental_aggregates(table);
        // Raised only after both comparisons above, which would otherwise take every new id for
        // one already used. Row 41 moves it to 42; the largest id saturates instead of wrapping to
        // 0.
        if (row_id >= table.mutable_memory(table_internal).next_row_id) table.mutable_memory(table_internal).next_row_id = saturating_add_u64(row_id, 1);
        RowVersion version{std::move(row), applied.commit_ts};
        memtable_put(table.mutable_memory(table_internal).memtable, std::move(version));
        table.mutable_counters(table_internal).row_count = saturating_add_u64(table.mutable_counters(table_internal).row_count, 1);
    }
    // Counts write sets, not rows: one per call, even for an empty one.
    table.mutable_counters(table_internal).write_count = saturating_add_u64(table.mutable_counters(table_internal).write_count, 1);
}

}  // namespace rerazuder::core
