#pragma once

// A condition scan of a mounted table at a read target, answered through the
// table's result cache. The scan reads through a snapshot cursor, so for as
// long as it reads, current or AS OF, its epoch is pinned and the runs it can
// reach are held against reclamation.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/database/snapshot_reads.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/conditions.h"
#include "core/src/table/scan_cursors.h"

namespace rerazuder::core {

// open_snapshot_cursor's refusals, then open_cursor_cached over the cursor's
// table state at its read point.
Result<std::optional<ColumnSet>> scan_table_cached(const DatabaseCore& core, const TableHandle& handle,
                                                   const ConditionResolver& resolver,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const std::optional<std::vector<uint16_t>>& projection,
                                                   ReadTarget target, const CancellationScope* scope = nullptr);

}  // namespace rerazuder::core
