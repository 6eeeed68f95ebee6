/*
 * Replays logged row writes and deletions into a table's memory. replay_row_writes first raises
 * the id counters for all rows, then sorts the rows by epoch and gives each epoch's group to
 * replay_epoch, which settles primary-key conflicts, updates the key index and fills the memtable.
 * Deletions come after the rows, each dropping its key entry before its tombstone is written.
 * Last, the state derived from rows is marked stale; the index-ready flag is cleared only then,
 * because unmapping a deleted row's key reads it.
 */
#include "core/src/table/row_write_replay.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/row_location.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_reset.h"

namespace rerazuder::core {

namespace {

// Row ids 2^64 - 2 and 2^64 - 1 can never be followed by a next row id.
constexpr uint64_t kLastReplayableRowId = std::numeric_limits<uint64_t>::max() - 2;

// Moves the counters up and never down, so ids handed out later cannot collide with replayed ones.
// With next_row_id at 10, row 14 moves it to 15 and row 9 leaves it alone.
Result<void> raise_high_water_marks(TableEngine& table, const Row& row) {
    const uint64_t row_id = row.row_id.value;
    if (row_id > kLastReplayableRowId) return fail(Error::full("row-id namespace exhausted"));
    if (row_id >= table.mutable_memory(table_internal).next_row_id) table.mutable_memory(table_internal).next_row_id = row_id + 1;
    AutoIncrement& counter = table.mutable_keys(table_internal).auto_increment;
    if (counter.state == AutoIncState::Absent) return {};
    auto cell = row.columns.find(counter.column_id);
    // A row with no integer in the counter's column says nothing about used values, so the counter
    // stays put.
    if (cell == row.columns.end() || cell->second.kind() != ValueKind::Int64) return {};
    const int64_t value = cell->second.as_int64();
    // This test has to precede the additions below, since value + 1 would overflow a signed
    // integer at the maximum.
    if (value == std::numeric_limits<int64_t>::max()) return fail(Error::full("AUTO_INCREMENT namespace exhausted"));
    if (value + 1 > counter.next) counter.next = value + 1;
    return {};
}

// One commit epoch's rows, in input order.
void replay_epoch(TableEngine& table, std::span<AppliedRow> group) {
    // The group must not be empty. Its first row supplies the epoch and the timestamp for the
    // tombstones written here, while each row keeps its own timestamp in the memtable.
    const uint64_t epoch = group.front().row.committed_epoch;
    const std::optional<types::HlcTimestamp> commit_ts = group.front().commit_ts;
    std::vector<bool> replaced(group.size(), false);
    // The last row of the epoch under each key, by position.
    std::map<KeyBytes, std::size_t> last_by_key;
    if (table.schema().primary_key_column() != nullptr) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            auto key = primary_key_of(table.schema(), group[i].row);
            // A row that yields no key gets no index entry, but it is not marked as replaced and
            // still reaches the memtable.
            if (!key) continue;
            auto [it, inserted] = last_by_key.try_emplace(std::move(*key), i);
            // If positions 0, 2 and 5 share a key, 0 and 2 end up marked as replaced and the map
            // holds 5.
            if (!inserted) {
                replaced[it->second] = true;
                it->second = i;
            }
        }
        // This pass needs the index as it stood before the epoch, because the loop after it
        // overwrites the owners. It also has to finish first because a tombstone makes the
        // row-to-key map forget its row, which would undo a key noted for that row in this epoch.
        // An owner equal to the new row is a plain rewrite of the same row and gets no tombstone.
        for (const auto& [key, position] : last_by_key) {
            const uint64_t row_id = group[position].row.row_id.value;
            auto owner = primary_key_lookup(table.mutable_keys(table_internal).primary_key_index, key);
            if (owner && *owner != row_id) put_tombstone(table, *owner, epoch, commit_ts, false);
        }
        for (auto& [key, position] : last_by_key) {
            const uint64_t row_id = group[position].row.row_id.value;
            table.mutable_keys(table_internal).keys_by_row.note(row_id, key);
            primary_key_insert(table.mutable_keys(table_internal).primary_key_index, key, row_id);
        }
    } else {
        // Without a primary key the index is keyed by the row id itself, so no two different rows
        // can compete for an entry.
        for (const AppliedRow& applied : group) {
            primary_key_insert(table.mutable_keys(table_internal).primary_key_index, row_id_key(applied.row.row_id.value), applied.row.row_id.value);
        }
    }
    // The rows are moved out here, so everything that reads their cells or keys has to come before
    // this loop.
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (replaced[i]) continue;
        memtable_put(table.mutable_memory(table_internal).memtable, RowVersion{std::move(group[i].row), group[i].commit_ts});
    }
}

void build_complete_key_map(TableEngine& table) {
    table.mutable_keys(table_internal).keys_by_row.track(table.mutable_keys(table_internal).primary_key_index);
}

void unmap_through_complete_map(TableEngine& table, uint64_t row_id) {
    const KeyBytes* known = table.mutable_keys(table_internal).keys_by_row.find(row_id);
    // The map is complete, so a missing row has no index entry to remove.
    if (known == nullptr) return;
    if (primary_key_lookup(table.mutable_keys(table_internal).primary_key_index, *known) == row_id) {
        primary_key_remove(table.mutable_keys(table_internal).primary_key_index, *known);
    }
}

}  // namespace

Result<void> replay_row_writes(TableEngine& table, std::vector<AppliedRow> rows,
                               std::span<const ReplayedDeletion> deletions) {
    for (const AppliedRow& applied : rows) {
        if (auto raised = raise_high_water_marks(table, applied.row); !raised) return raised;
    }
    // The sort has to be stable: replay_epoch picks the winner under a key by position, so rows of
    // one epoch must keep their input order.
    std::stable_sort(rows.begin(), rows.end(), [](const AppliedRow& a, const AppliedRow& b) {
        return a.row.committed_epoch < b.row.committed_epoch;
    });
    // Epochs 3, 3, 5 give two groups, the first two rows and then the last.
    for (auto begin = rows.begin(); begin != rows.end();) {
        auto end = std::find_if(begin, rows.end(), [&](const AppliedRow& applied) {
            return applied.row.committed_epoch != begin->row.committed_epoch;
        });
        replay_epoch(table, std::span<AppliedRow>(begin, end));
        begin = end;
    }
    for (const ReplayedDeletion& deletion : deletions) {
        // Before the marker: writing it forgets the row's key in the map.
        unmap_row_primary_key(table, deletion.row_id, deletion.epoch);
        put_tombstone(table, deletion.row_id, deletion.epoch, deletion.commit_ts, false);
    }
    // The replayed rows were moved from but are still elements of the vector, so empty() still
    // tells whether there were any.
    if (!rows.empty() || !deletions.empty()) {
        // The sample never saw the replayed rows: the next reader refills it.
        table.mutable_changes(table_internal).sample.mark_partial();
        drop_incremental_aggregates(table);
        invalidate_result_cache(table);
        // Replayed rows bypass per-row index maintenance: the secondary
        // indexes are rebuilt from the rows on their next use.
        if (index::has_row_maintained_indexes(table.schema())) table.mutable_changes(table_internal).indexes_ready = false;
    }
    return {};
}

// Finds the deleted row's key by the cheapest route at hand: the row-to-key map if it is tracked,
// else the row's last version before the deletion, else a map built on the spot. It has to run
// before the row's tombstone is written.
void unmap_row_primary_key(TableEngine& table, uint64_t row_id, uint64_t epoch) {
    if (table.schema().primary_key_column() == nullptr) return;
    if (table.mutable_keys(table_internal).keys_by_row.tracked()) {
        unmap_through_complete_map(table, row_id);
        return;
    }
    if (table.mutable_changes(table_internal).indexes_ready) {
        // Judged by epoch alone, as the commit that deleted the row saw it.
        const SnapshotStamp before{{}, epoch == 0 ? 0 : epoch - 1};
        // For a deletion at epoch 8 the stamp asks for epoch 7. Epoch 0 stays 0, as subtracting
        // would wrap to the largest value.
        auto version = locate_row_versions(table, row_id, before, std::numeric_limits<int64_t>::min());
        if (version) {
            if (auto key = primary_key_of(table.schema(), version->row)) {
                // The key may have passed to another row since: if it now maps to row 12, deleting
                // row 7 must leave the entry alone.
                if (primary_key_lookup(table.mutable_keys(table_internal).primary_key_index, *key) == row_id) {
                    primary_key_remove(table.mutable_keys(table_internal).primary_key_index, *key);
                }
                // Once a version has given the key the question is settled, even if the entry
                // belonged to another row, and the full map need not be built.
                return;
            }
        }
    }
    // Reached when the indexes are not ready, or when no earlier version yielded a key.
    build_complete_key_map(table);
    unmap_through_complete_map(table, row_id);
}

}  // namespace rerazuder::core
