#pragma once

// The one version of a row that a read point sees, located across the
// memtable, the mutable run and the sorted runs. The runs are found through
// the table's run-lookup directory while it was built for exactly the
// current run set, and by probing every run otherwise. Commit, triggers and
// key lookups call this under the table lock.

#include <cstdint>
#include <optional>

#include "core/src/memtable/row_version.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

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
