#pragma once

// The row a primary-key condition names. The key index answers when its entry
// is proven at the read point: the indexed row's newest visible version is
// live, unexpired and still carries the key. Otherwise (index not ready, no
// entry, a stale or deleted entry) a scan of the unflushed rows and the runs
// answers, and the reason is counted on the table.

#include <cstdint>
#include <optional>

#include "core/src/error.h"
#include "core/src/memtable/row_version.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/schema/schema.h"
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

struct PkScanOutcome {
    RowIdSet rows;
    // Tombstone when nothing was found and a deletion was met on the way.
    PkFallbackReason reason = PkFallbackReason::MissingMapping;
};

}  // namespace rerazuder::core
