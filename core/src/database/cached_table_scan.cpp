/*
 * Opens a snapshot cursor on the table and answers the condition scan through the result cache,
 * using the cursor's table state and read point.
 */
#include "core/src/database/cached_table_scan.h"

#include <utility>

#include "core/src/table/scan_cursors.h"

namespace rerazuder::core {

Result<std::optional<ColumnSet>> scan_table_cached(const DatabaseCore& core, const TableHandle& handle,
                                                   const ConditionResolver& resolver,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const std::optional<std::vector<uint16_t>>& projection,
                                                   ReadTarget target, const CancellationScope* scope) {
    auto cursor = open_snapshot_cursor(core, handle, nullptr, target);
    if (!cursor) return fail(std::move(cursor.error()));
    // `cursor` is a local that lives until this call has returned, so what it pins stays pinned
    // for the whole scan.
    return open_cursor_cached(cursor->table(), resolver, conditions, projection, cursor->read_point(), scope);
}

}  // namespace rerazuder::core
