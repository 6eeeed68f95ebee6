#pragma once

// The index pass a maintenance statement (ANALYZE, VACUUM, REINDEX) runs on a
// table whose secondary indexes are not loaded: the rebuild of
// ensure_indexes_loaded, under the statement's cancellation scope and behind
// its permission to publish, with the data version it published at.

#include <cstdint>
#include <optional>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"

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
    // The data version read before the rebuild; present exactly when the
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

}  // namespace rerazuder::core
