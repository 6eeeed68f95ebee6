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

#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// What the database tells a rebuild about the epochs its readers hold: the
// pinned ones and, with a history retention, the earliest retained epoch at
// `visible`.
class HeldEpochs {
public:
    virtual ~HeldEpochs() = default;
    virtual std::vector<std::uint64_t> held_epochs(std::uint64_t visible) const = 0;
};

// The epochs the rebuild keeps readable in the bitmaps: the database's (when
// given) and the table's registered operations'.
std::set<std::uint64_t> pinned_rebuild_epochs(const TableEngine& table, const HeldEpochs* held);

// Registered on the table (kind 5) while it runs; the scope is polled once
// per 256 rows and before each pinned epoch. A failure leaves whatever was
// filled so far and indexes_ready as it was.
Result<void> rebuild_table_indexes(TableEngine& table, const HeldEpochs* held,
                                   const CancellationScope* scope = nullptr);

// The maintenance every table of a database uses; `held` may be null (a
// table outside a database).
std::shared_ptr<const TableIndexMaintenance> table_index_maintenance(std::shared_ptr<const HeldEpochs> held);

}  // namespace rerazuder::core
