#pragma once

// Statements that change the database through one durable engine operation
// outside a transaction (schema statements: a table published, renamed,
// dropped or swapped for a rebuilt one, the security catalog replaced, a
// materialized view's delta committed). The
// operation calls the fence just before its commit point; the fence moves
// the query into the commit-critical state, after which a cancellation is
// too late. A commit that happened is recorded before anything else can
// fail, and a failure after the fence is never a plain failure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/include/catalog.h"
#include "core/include/database/database.h"
#include "core/include/ddl/column_backfill.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

inline constexpr std::uint8_t kEventCommitCriticalEntering = 7;
inline constexpr std::uint8_t kEventCommitCriticalEntered = 8;
inline constexpr std::uint8_t kEventCommitRecorded = 10;

// Event 7, enter_commit_critical, then event 8 on success.
QueryResult<void> enter_commit_critical_observed(const ObserverSlot& observer, const RegisteredQuery& query);

// CommitOutcome from the query's commit progress, its id and `message`.
QueryError commit_outcome_error(const QueryControl& control, std::string message);

// Core carries its engine error; every other variant becomes Other with
// the query error's text.
core::Error query_error_to_engine_error(const QueryError& error);

// A write that failed after (or without knowing) its commit point: the
// commit-critical state left, the outcome marked unknown.
QueryError settle_durable_write(const RegisteredQuery& query, const core::Error& engine_error);

// The engine operation, given its fence.
using DurableOperation = std::function<core::Result<std::uint64_t>(const core::DurableWriteHook& fence)>;

// Whether an epoch of 0 is the engine's "nothing to change".
enum class EpochRule : std::uint8_t {
    Required,
    // 0 without the fence: nothing written, no event, the final checkpoint
    // only; 0 after the fence is the engine and the fence disagreeing.
    ZeroIsNoChange,
};

QueryResult<std::uint64_t> run_controlled_durable_write(const ObserverSlot& observer, const RegisteredQuery& query,
                                                        const DurableOperation& operation,
                                                        EpochRule rule = EpochRule::Required);

// The building table published under `final_name`; with `view`, as that
// materialized view's table, its definition stored in the same change.
QueryResult<std::uint64_t> durable_write_ctas_publish(SqlSession& session, const RegisteredQuery& query,
                                                      const core::Database& database,
                                                      const std::string& building_name,
                                                      const std::string& final_name,
                                                      std::optional<core::MaterializedViewEntry> view = std::nullopt);

// The same change through the prepared transaction of a materialized view:
// its delta applied in place, or its table rebuilt from the view's plan.
// The transaction is consumed on every path.
QueryResult<std::uint64_t> durable_write_materialized_view_delta_b(SqlSession& session, const RegisteredQuery& query,
                                                                   core::CoreTransaction& txn);
QueryResult<std::uint64_t> durable_write_materialized_view_delta(SqlSession& session, const RegisteredQuery& query,
                                                                 core::CoreTransaction& txn);

// Row-level security switched on (`enable`) or off for `table`: the whole
// security catalog with the table added to or removed from its list,
// replaced as the session's principal.
QueryResult<void> durable_write_alter_table(SqlSession& session, const RegisteredQuery& query,
                                            const core::Database& database, const std::string& table);
QueryResult<void> durable_write_alter_table_b(SqlSession& session, const RegisteredQuery& query,
                                              const core::Database& database, const std::string& table);

// ALTER TABLE ... RENAME TO, refused for either name in the building-table
// namespace.
QueryResult<void> durable_write_rename_table(SqlSession& session, const RegisteredQuery& query,
                                             const core::Database& database, const std::string& name,
                                             const std::string& new_name);

// A failure after the statement's own durable change: CommitOutcome with the
// error's text once this statement has recorded a commit; CommitOutcome and
// OutcomeUnknown, and a failure of a statement that committed nothing, as
// they are.
QueryError wrap_post_commit_error(const QueryControl& control, QueryError error);

// A materialized view's table replaced by its rerun, with `view` as its
// entry; with `copied_at_write_count`, refused as stale (Conflict "table {}
// changed while its replacement was built") when the view's table took a
// write after the rerun began.
QueryResult<std::uint64_t> durable_write_materialized_view_refresh(
    SqlSession& session, const RegisteredQuery& query, const core::Database& database,
    const std::string& building_name, const std::string& table_name,
    std::optional<core::MaterializedViewEntry> view,
    std::optional<std::uint64_t> copied_at_write_count = std::nullopt);

}  // namespace rerazuder::query
