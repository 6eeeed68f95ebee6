#pragma once

// A private, read-only copy of a table's state that a reader keeps and reads
// after letting the table's lock go, while writers go on changing the table.
// Taking one first freezes the table's in-memory layers, so the copy shares
// them instead of duplicating rows, and publishes a new read view; the copy
// shares the table's parts, so it costs the same whatever the table holds.

#include <memory>

#include "core/src/error.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_read_view.h"

namespace rerazuder::core {

// The kind a snapshot is listed under in its table's operation registry.
inline constexpr std::uint32_t kSnapshotOperationKind = 4;

// Freezes the table's in-memory layers and publishes a view built from them
// in its slot (one exchange: readers holding the previous view keep it);
// when nothing of the table changed since the slot's view was built, at the
// same visible epoch, that view is returned and stays. The caller has
// exclusive access to `table`.
std::shared_ptr<const TableReadView> publish_read_view(TableEngine& table);

// The state readers of `table` (held exclusively by the caller) share while
// the table stays as it is, read only: the table's parts with no commit
// sink (a write through a copy of it fails with ReadOnlyReplica), no staged
// writes, an empty aggregate cache, and a view slot of its own holding the
// view just published. While that view serves on, the state built on it
// before is handed out again (the table's slot keeps it), so a reader of an
// unchanged table takes a shared pointer rather than building a state. A
// state once handed out never changes: a change to the table publishes a
// new view and the next reader gets a new state. It has no registry entry:
// each reader lists itself (register_snapshot).
Result<std::shared_ptr<const TableEngine>> shared_reader_state(TableEngine& table,
                                                               const TableIndexMaintenance& maintenance);

// Lists a reader of `reader` (a shared_reader_state) in its table's
// registry: kind 4, at its view's epoch, described as a snapshot entry is.
// The entry reads the state's name: it must go before the state does.
OperationRegistration register_snapshot(const TableEngine& reader);

}  // namespace rerazuder::core
