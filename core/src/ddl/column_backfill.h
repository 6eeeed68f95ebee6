#pragma once

// The database's ALTER COLUMN. When a change makes a nullable column with a
// default NOT NULL, the rows that hold no value in it are first rewritten
// whole with the defaults filled, in one commit of their own (the backfill);
// then the column change is committed (commit_column_alteration). The schema
// migrations call it without scope, hook or observer; the SQL statement
// passes its own.
//
// The rows are read at a pinned snapshot and that snapshot is the backfill
// commit's, so a row another transaction changed between the scan and the
// commit is refused by write-write conflict detection (Conflict), never
// overwritten with the stale copy. Between the two commits the filled rows
// are durable under the old, nullable definition: a column change that then
// fails reports DurableCommit with the backfill's epoch.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/commit/commit_observer.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/database/database.h"
#include "core/src/ddl/column_alteration.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "core/src/security/principal.h"
#include "core/src/table/column_changes.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The session principal a commit on the handle's behalf carries, and whether
// it is bound to a catalog user (user id not 0).
struct SessionPrincipalSnapshot {
    std::optional<Principal> principal;
    bool explicit_principal = false;
};

// The backfill's writes: for every row of `table` visible at `at` (past its
// TTL or not), in row-id order, that lacks `column` or holds Null in it, an Update of the whole row
// with apply_column_defaults' cells (every defaulted column filled) and
// changed_columns naming `column` alone. The scope is polled before rows 0,
// 256, 512, ...; its error, the scan's or the defaults' is returned.
Result<std::vector<StagedWrite>> backfill_writes(const TableEngine& table, std::uint64_t table_id,
                                                 const ColumnDef& column, const SnapshotStamp& at,
                                                 const CancellationScope* scope);

// In this order, every failure releasing what was taken: the `ddl`
// permission; the scope; the poisoned database's refusal; admission; the
// commit gate shared, the "schema" barrier and the metadata mutex, held to
// the end; NotFound "table {} not found" (no live table of that name);
// NotFound "table {} not mounted"; under the table lock, Schema "unknown
// column {}"; then, when the column is nullable, has a default and the
// change clears NULLABLE, the scan at the pinned visible epoch (the scope
// polled before rows 0, 256, 512, ...), every row lacking the column or
// holding Null rewritten with apply_column_defaults (every defaulted column
// filled; changed_columns names the altered column only). The table lock is
// released; the fault point "alter.backfill.commit.before"; the rewritten
// rows, if any, committed through commit_write_set at the pinned snapshot
// (the scope and the hook go to that commit only when both are given, and
// the observer is told its outcome when the hook ran), and the visible epoch
// waited for until it holds them. Then
// commit_column_alteration with the backfill's epoch as the prior epoch; its
// failure after a backfill commit is DurableCommit with the backfill's
// epoch.
Result<AlterColumnResult> backfill_column(const Database& database, std::string_view table,
                                          std::string_view column, const ColumnChange& change,
                                          const CancellationScope* scope = nullptr,
                                          const DurableWriteHook& hook = {}, const CommitObserver& observer = {});

}  // namespace rerazuder::core
