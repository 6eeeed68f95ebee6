#pragma once

// The database's maintenance entry points as the kit and the SQL layer call
// them by table name: each checks the caller's permission first, then is
// admitted by the core's lifecycle (counted in flight until it returns, on
// every exit), then finds the table and takes its lock. The integrity check
// only reads: it is neither admitted nor asks for a permission.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/maintenance/integrity_check.h"
#include "core/src/table/checkpoint.h"

namespace rerazuder::core {

// The table name of the one finding a failed integrity check becomes.
inline constexpr std::string_view kFailedCheckFindingName = "shared WAL";

// Compacts the runs of the live table `name` into one, keeping what pinned
// snapshots and the history-retention window still read; answers whether
// the run count went down (a table with at most one run is left as it is:
// false). Refused, in order: authorize's refusals for `ddl`; the lifecycle's
// (Conflict "database core is not open (lifecycle state: {})"); table_handle's.
// Compaction errors come back unchanged.
Result<bool> compact_table(const Database& database, std::string_view name);

// Checkpoints the live table `name` under its lock (the wait for it ends
// with `scope`) and returns the checkpoint epoch. It commits the table's
// pending writes and appends the log's flush record, so it is admitted as a
// write: refused, in order, by authorize's refusals for `ddl`, the
// poisoned database's refusal, the lifecycle's, table_handle's; then the
// scope's and checkpoint_table_scoped's errors. `ready_before` is what the
// caller saw of the table just before its own commit (checkpoint_table_scoped).
Result<uint64_t> checkpoint_table(const Database& database, std::string_view name,
                                  const CancellationScope* scope = nullptr,
                                  std::optional<IndexesReadyBeforeCommit> ready_before = std::nullopt);

// Every committed row written out to the tables' files in one pass, then
// the log trimmed: the flush a caller asks for. Each live catalog table, in
// catalog order, is refused as checkpoint_table refuses it (authorize's
// refusals for `ddl`, the poisoned database's, the lifecycle's, then
// table_handle's and the checkpoint's own) and checkpointed once; one on
// the database's log writes its rows out whatever its flush threshold (as
// checkpoint_database does), one with a log of its own at its threshold.
// The other mounted tables (those being built) are then checkpointed as
// checkpoint_database does, and the covered log segments trimmed; returns
// how many. The first error ends the pass; tables before it stay written.
Result<std::uint64_t> flush_database(const Database& database);

// The integrity check of the database (check_database): its findings, or
// the check's error. ForkedProcess first in a process other than the opener.
Result<std::vector<IntegrityFinding>> check_database(const Database& database,
                                                     const CancellationScope* scope = nullptr);

// The check as the binding reports it: a failed check is its one finding,
// named kFailedCheckFindingName, severity "error", with the failure's text
// and the log's table id.
std::vector<IntegrityFinding> check_database_findings(const Database& database,
                                                      const CancellationScope* scope = nullptr);

}  // namespace rerazuder::core
