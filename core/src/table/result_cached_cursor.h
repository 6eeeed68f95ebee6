#pragma once

// A condition scan answered from the table's result cache when the same scan
// ran before at the same read epoch: the key is formed from the conditions
// (in any order), the projection and the read epoch, so a scan at a later
// epoch never meets an older result. An entry is registered under every
// column the scan reads (its condition and projected columns) and is
// forgotten when a commit writes one of them.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/conditions.h"
#include "core/src/table/scan_cursor.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// What open_cursor answers, through the cache: none, without touching the
// cache, where open_cursor declines (a TTL policy, no conditions); a table
// without a result cache is scanned every time. A served result marks the
// calling thread's innermost trace frame (stage 6 with its marker). A miss
// scans, checks the scope, and keeps the result; a failure keeps nothing.
Result<std::optional<ColumnSet>> open_cursor_cached(const TableEngine& table, const ConditionResolver& resolver,
                                                    const std::vector<QueryCondition>& conditions,
                                                    const std::optional<std::vector<uint16_t>>& projection,
                                                    const SnapshotStamp& at, const CancellationScope* scope = nullptr);

}  // namespace rerazuder::core
