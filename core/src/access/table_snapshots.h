#pragma once

// A table's snapshot opened on a caller's behalf: the table lock is taken
// briefly, the read point pinned and the table's read-only state taken as
// shared_reader_state hands it out (frozen layers shared, no commit sink, a
// view of its own, one state for every snapshot of the table as it stands),
// with the snapshot's own registry entry; the lock is then let go and the
// snapshot read on its own, however the table changes.

#include <optional>
#include <string_view>

#include "core/src/database/database.h"
#include "core/src/database/snapshot_reads.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

// Requires select on the table (authorize_on_table's refusals); NotFound
// "table {} not found" for a table that is not mounted; the lock wait's
// DeadlineExceeded or Cancelled; the read point's refusals as
// open_snapshot_cursor; an index load failure. A refusal leaves nothing
// pinned and the table unchanged. What the snapshot holds is the table's
// data as stored: readers on a principal's behalf apply row security and
// masks to it (read_security.h).
Result<SnapshotCursor> open_table_snapshot(const Database& database, std::string_view table,
                                           const std::optional<CancellationScope>& scope, ReadTarget target);

// The same snapshot of a table already looked up, with no authorization:
// for readers that judge the principal's rights themselves (the scored
// reads).
Result<SnapshotCursor> open_handle_snapshot(const Database& database, const TableHandle& handle,
                                            const std::optional<CancellationScope>& scope, ReadTarget target);

}  // namespace rerazuder::core
