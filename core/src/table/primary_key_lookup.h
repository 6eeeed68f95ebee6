#pragma once

// The row a primary-key condition names. The key index answers when its entry
// is proven at the read point: the indexed row's newest visible version is
// live, unexpired and still carries the key. Otherwise (index not ready, no
// entry, a stale or deleted entry) a scan of the unflushed rows and the runs
// answers, and the reason is counted on the table.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/memtable/row_version.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/conditions.h"
#include "core/src/table/pk_lookup_counters.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

struct PkLookupOutcome {
    RowIdSet rows;
    std::optional<PkFallbackReason> fallback;  // none: served by the index
    // Served by the index: the version it proved, so that the caller need
    // not read the row a second time.
    std::optional<RowVersion> version;
};

// `key` is the index key of the condition's value for `key_column`; expiry
// is judged at `now` (Unix nanos). Errors come only from the scan.
Result<PkLookupOutcome> pk_lookup(const TableEngine& table, const ColumnDef& key_column, const KeyBytes& key,
                                  const SnapshotStamp& at, int64_t now);

// Where the key index's row has its newest visible version in a run: the
// run and the location of that version.
struct PkRunVersion {
    std::shared_ptr<const SortedRun> run;
    VersionLocation location;
};

// The `projected` columns of the version pk_lookup would prove, one row,
// without building or copying its row: only when the index is ready and no
// TTL policy applies, and the version is proven live and still carrying the
// key. A memtable version is read from its cells where it lies (the read
// point must carry a timestamp, and the mutable run be empty); a run version
// from its run's decoded pages, each projected column the run holds read
// with the projected type. None in every other case, and on any failure to
// read: the caller then asks pk_lookup, which gives the answer (and counts
// the fallback) as it always has. A caller that answers from the columns
// counts the index hit.
std::optional<ColumnSet> pk_columns(const TableEngine& table, const ColumnDef& key_column, const KeyBytes& key,
                                    std::span<const ProjectedColumn> projected, const SnapshotStamp& at);

struct PkScanOutcome {
    RowIdSet rows;
    // Tombstone when nothing was found and a deletion was met on the way.
    PkFallbackReason reason = PkFallbackReason::MissingMapping;
};

}  // namespace rerazuder::core
