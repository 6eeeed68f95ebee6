#pragma once

// Reading rows by id as a reader at a read point sees them: the read point's
// shared refusal, the newest visible version of each requested row across the
// memtable, the mutable run and the sorted runs, and the one version a key or
// row id locates.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"
#include "core/src/row.h"
#include "core/src/sorted_run/search/direct_aggregate_table.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/table_engine.h"

// The read point of every table read, `SnapshotStamp` (defined beside the
// in-memory layers' one visibility rule), and the refusal its reads share.

namespace rerazuder::core {

// "read point at epoch {} has no recorded commit timestamp": every refusal of
// a read whose epoch has no recorded commit timestamp says this, whatever
// its error kind.
std::string unrecorded_commit_timestamp_text(uint64_t epoch);

// Rows by id as a reader at a read point sees them: per id the newest visible
// version across the memtable, the mutable run and the sorted runs, with
// deleted and TTL-expired rows left out. Ties between equally new versions
// go the way the visible-row scan resolves them.

// One row per requested occurrence that names a live row, in request order.
Result<std::vector<Row>> fetch_rows(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                    const SnapshotStamp& at, int64_t now, const CancellationScope* scope = nullptr);

Result<std::vector<Row>> fetch_rows_now(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                        const SnapshotStamp& at);

// The ids fetch_rows would give rows for, in the same order, judged on the
// versions where they lie: no row is copied.
Result<std::vector<uint64_t>> live_row_ids(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                           const SnapshotStamp& at, int64_t now,
                                           const CancellationScope* scope = nullptr);

// The requested ids that name a live, unexpired row.
Result<std::unordered_set<uint64_t>> fetch_visible_rows_for_ids(const TableEngine& table,
                                                                const std::vector<uint64_t>& row_ids,
                                                                const SnapshotStamp& at, int64_t now);

// One row id's newest visible in-memory version, referenced inside the
// table's stores (valid while the table state stays as it is).
struct InMemoryVersion {
    uint64_t row_id = 0;
    const RowVersion* version = nullptr;
};

// The memtable's newest visible version of each requested id that has one,
// ascending and referenced: one forward walk from the lowest id, jumping
// over the gaps between requested ids, so a request for a slice of the
// table walks that slice rather than the whole memtable. The mutable run is
// not read.
Result<std::vector<InMemoryVersion>> memtable_versions_of(const Memtable& memtable, std::vector<uint64_t> row_ids,
                                                          const SnapshotStamp& at, const CancellationScope* scope);

// As memtable_versions_of over the candidates of a key range (the ids of the
// rows with any memtable version whose Int64 cell in the range's column lies
// in it, as memtable_row_ids_in_key_range names them), keeping only the
// live versions in the range.
Result<std::vector<InMemoryVersion>> memtable_live_versions_in_range(const Memtable& memtable,
                                                                     std::vector<uint64_t> candidates,
                                                                     const QueryCondition::Range& range,
                                                                     const SnapshotStamp& at,
                                                                     const CancellationScope* scope);

// The same rows folded as the walk reaches them, no list built: each
// column_ids[i]'s Int64 cells into folds[i], row after row in row-id order.
// The number of rows.
Result<uint64_t> fold_memtable_live_in_range(const Memtable& memtable, std::vector<uint64_t> candidates,
                                             const QueryCondition::Range& range, const SnapshotStamp& at,
                                             const CancellationScope* scope, std::span<const uint16_t> column_ids,
                                             std::span<Int64Fold> folds);

// Per row id, ascending, the version in_memory_visible_versions gives,
// referenced instead of copied.
Result<std::vector<InMemoryVersion>> in_memory_newest_versions(const TableEngine& table, const SnapshotStamp& at,
                                                               const CancellationScope* scope = nullptr);

// The entry for `row_id` in in_memory_newest_versions' answer, or none.
const RowVersion* find_in_memory_version(const std::vector<InMemoryVersion>& versions, uint64_t row_id);

// Per row id the newest visible in-memory version, tombstones included:
// the memtable wins a tie with the mutable run.
Result<std::map<uint64_t, RowVersion>> in_memory_visible_versions(const TableEngine& table, const SnapshotStamp& at,
                                                                  const CancellationScope* scope = nullptr);

// The newest version of the row visible at `at` across every store, a
// deletion marker included; none when no version is visible.
Result<std::optional<RowVersion>> newest_visible_version(const TableEngine& table, uint64_t row_id,
                                                         const SnapshotStamp& at);

// The run's newest version of the row visible at `at`, a deletion marker
// included; none when the run holds no visible version.
Result<std::optional<RowVersion>> run_visible_version(const SortedRun& run, uint64_t row_id, const SnapshotStamp& at);

// Versions held by the memtable and the mutable run together.
uint64_t in_memory_version_count(const TableEngine& table);

// The one version of a row that a read point sees, located across the
// memtable, the mutable run and the sorted runs. The runs are found through
// the table's run-lookup directory while it was built for exactly the
// current run set, and by probing every run otherwise. Commit, triggers and
// key lookups call this under the table lock.

// The read point that sees every committed version.
inline constexpr SnapshotStamp kLatestStamp{
    .ts = {.physical_micros = UINT64_MAX, .logical = UINT32_MAX, .node_tiebreaker = UINT32_MAX},
    .epoch = UINT64_MAX};

// The fingerprint of the table's current run set, schema and global index.
uint64_t table_run_set_fingerprint(const TableEngine& table);

// The newest version of the row visible at `at`; none when there is none, when
// it is a deletion marker, or when its time-to-live ran out at `now` (Unix
// nanoseconds). Of equally new versions the first found wins: the memtable,
// then the mutable run, then the runs in the order they are visited. A run
// that cannot be opened or read is passed over.
std::optional<RowVersion> locate_row_versions(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at,
                                              int64_t now);

// As above, expiry judged by the wall clock.
std::optional<RowVersion> locate_row_versions(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at);

struct TableRowLookup {
    bool live = false;
    std::optional<uint64_t> row_id;  // the row the primary-key index names for the key
};

// Whether a live row holds the encoded primary key: the row the key index
// names, when its version visible at `at` is live, unexpired at `now` and
// still carries the key.
TableRowLookup lookup_table_row(const TableEngine& table, const KeyBytes& key, const SnapshotStamp& at, int64_t now);

// The same for the row's latest version.
TableRowLookup lookup_table_row(const TableEngine& table, const KeyBytes& key, int64_t now);

}  // namespace rerazuder::core
