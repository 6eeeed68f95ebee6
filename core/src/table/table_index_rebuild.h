#pragma once

// The one rebuild of a table's indexes from its rows, for every table: the
// primary-key index and every secondary index refilled from the newest live
// version of each row id (runs, mutable run, memtable), then the rows that
// are gone now but visible at an epoch somebody still reads at (a database
// pin, an operation registered on the table, the history-retention window)
// added to the bitmap indexes only, so a reader at that epoch still finds
// them there. The learned-range models are the caller's (they are built
// over the table's run afterwards).

#include <memory>
#include <set>

#include "core/src/database/epoch_pins.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The epochs the rebuild keeps readable in the bitmaps: the pins' (when
// given), the table's registered operations', and with a history retention
// the earliest retained epoch at the table's visible epoch.
std::set<std::uint64_t> pinned_rebuild_epochs(const TableEngine& table, const EpochPins* pins);

// Registered on the table (kind 5) while it runs; the scope is polled once
// per 256 rows and before each pinned epoch. A failure leaves whatever was
// filled so far and indexes_ready as it was.
Result<void> rebuild_table_indexes(TableEngine& table, const EpochPins* pins, const CancellationScope* scope = nullptr);

// The maintenance every table of a database uses; `pins` may be null (a
// table outside a database).
std::shared_ptr<const TableIndexMaintenance> table_index_maintenance(std::shared_ptr<const EpochPins> pins);

}  // namespace rerazuder::core
