#pragma once

// A table's secondary indexes made ready: the pass a maintenance statement
// runs on a table whose indexes are not loaded, and the one rebuild of every
// index of a table from its rows.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"

// The index pass a maintenance statement (ANALYZE, VACUUM, REINDEX) runs on a
// table whose secondary indexes are not loaded: the rebuild of
// ensure_indexes_loaded, under the statement's cancellation scope and behind
// its permission to publish, with the epoch it published at.

namespace rerazuder::core {

// The statement's say before a maintenance pass publishes: it moves the
// statement into its commit-critical state and answers yes, or keeps the
// statement's own error and answers no. Asked at most once per pass.
class PublicationGate {
public:
    virtual ~PublicationGate() = default;
    virtual bool allow_publication() = 0;
};

struct MaintenanceOutcome {
    bool changed = false;
    // The visible epoch read before the rebuild; present exactly when the
    // pass published.
    std::optional<uint64_t> receipt;

    bool operator==(const MaintenanceOutcome&) const = default;
};

// Does nothing for a table whose indexes are ready. Otherwise rebuilds them
// between two cancellation checks and asks the gate; a refusal is Cancelled
// (the statement reports its own error). Only a pass the gate allowed marks
// the table ready and publishes the global index, so any failure leaves the
// next reader or pass to rebuild again.
Result<MaintenanceOutcome> ensure_indexes_for_maintenance(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                          const CancellationScope& scope, PublicationGate& gate);

// The one rebuild of a table's indexes from its rows, for every table: the
// primary-key index and every secondary index refilled from the newest live
// version of each row id (runs, mutable run, memtable), then the rows that
// are gone now but visible at an epoch somebody still reads at (a database
// pin, an operation registered on the table, the history-retention window)
// added to the bitmap indexes only, so a reader at that epoch still finds
// them there. The learned-range models are the caller's (they are built
// over the table's run afterwards).

// What the database tells a rebuild about the epochs its readers hold: the
// pinned ones and, with a history retention, the earliest retained epoch at
// `visible`.
class HeldEpochs {
public:
    virtual ~HeldEpochs() = default;
    virtual std::vector<std::uint64_t> held_epochs(std::uint64_t visible) const = 0;
};

// Registered on the table (kind 5) while it runs; the scope is polled once
// per 256 rows and before each pinned epoch. A failure leaves whatever was
// filled so far and indexes_ready as it was.
Result<void> rebuild_table_indexes(TableEngine& table, const HeldEpochs* held,
                                   const CancellationScope* scope = nullptr);

// The maintenance every table of a database uses; `held` may be null (a
// table outside a database).
std::shared_ptr<const TableIndexMaintenance> table_index_maintenance(std::shared_ptr<const HeldEpochs> held);

}  // namespace rerazuder::core
