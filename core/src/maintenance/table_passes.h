#pragma once

// The passes the SQL maintenance statements run over one mounted table:
// admitted as a write (a poisoned or closed database is refused before the
// table is touched), then under the table's lock, on the table's own copy of
// its state, with the database's index maintenance. Each asks the
// statement's say once, just before it publishes, and never when it finds
// nothing to do.

#include <cstdint>

#include "core/src/database/database.h"
#include "core/src/database/table_handle.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/table_indexes.h"

namespace rerazuder::core {

// ensure_indexes_for_maintenance: a table whose indexes are not loaded gets
// them rebuilt and published.
Result<MaintenanceOutcome> refresh_table_indexes_with_gate(const Database& database, const TableHandle& handle,
                                                           const CancellationScope& scope, PublicationGate& gate);

// compact_table_with_gate at the database's history horizon.
Result<MaintenanceOutcome> compact_table_with_gate(const Database& database, const TableHandle& handle,
                                                   const CancellationScope& scope, PublicationGate& gate);

// checkpoint_table_with_hook: the checkpoint epoch, 0 when the table had
// nothing to make durable (the hook not called).
Result<std::uint64_t> checkpoint_table_with_hook(const Database& database, const TableHandle& handle,
                                                 const CancellationScope& scope, const DurableWriteHook& hook);

}  // namespace rerazuder::core
