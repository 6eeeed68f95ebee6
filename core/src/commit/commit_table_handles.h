#pragma once

// The mounted tables a commit writes, taken once during preparation and used
// unchanged until it ends (the sequencer checks they are still the ones
// mounted), with the secondary indexes of every table it inserts into
// loaded before the commit timestamp is taken.

#include <cstdint>
#include <map>
#include <span>

#include "core/src/commit/core_transaction.h"
#include "core/src/database/database_core.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// ensure_indexes_loaded with the scope checked before the rebuild and after
// it; any failure leaves the indexes not ready, so the next caller rebuilds.
Result<void> ensure_indexes_loaded_cancellable(TableEngine& table, const TableIndexMaintenance& maintenance,
                                               const CancellationScope& scope);

// Why a written table is no longer mounted, named as the user named it:
// NotFound "table {} was dropped or replaced after this transaction wrote
// it" when a drop, a re-creation or a column change replaced it since (the
// catalog keeps a dropped table's entry), else "table {} not mounted" (the
// id itself for an id the catalog never held).
[[nodiscard]] Error written_table_not_mounted(const DatabaseCore& core, std::uint64_t table_id);

// The handle of every written table (written_table_not_mounted's refusal); a
// table with inserts is locked, taken for change and has its indexes
// loaded (cancellable with a scope).
Result<std::map<std::uint64_t, TableHandle>> prepare_table_handles(const DatabaseCore& core,
                                                                   std::span<const StagedWrite> writes,
                                                                   const CancellationScope* cancel);

}  // namespace rerazuder::core
