#pragma once

// Rows by id as a reader at a read point sees them: per id the newest visible
// version across the memtable, the mutable run and the sorted runs, with
// deleted and TTL-expired rows left out. Ties between equally new versions
// go the way the visible-row scan resolves them.

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// One row per requested occurrence that names a live row, in request order.
Result<std::vector<Row>> fetch_rows(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                    const SnapshotStamp& at, int64_t now, const CancellationScope* scope = nullptr);

Result<std::vector<Row>> fetch_rows_now(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                        const SnapshotStamp& at);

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

}  // namespace rerazuder::core
