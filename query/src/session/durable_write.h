#pragma once

// Statements that change the database through one durable engine operation
// outside a transaction (CTAS publication, materialized-view refresh). The
// operation calls the fence just before its commit point; the fence moves
// the query into the commit-critical state, after which a cancellation is
// too late. A commit that happened is recorded before anything else can
// fail, and a failure after the fence is never a plain failure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/include/catalog.h"
#include "core/include/database.h"
#include "core/include/ddl.h"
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

QueryResult<std::uint64_t> run_controlled_durable_write(const ObserverSlot& observer, const RegisteredQuery& query,
                                                        const DurableOperation& operation);

QueryResult<std::uint64_t> durable_write_ctas_publish(SqlSession& session, const RegisteredQuery& query,
                                                      const core::Database& database,
                                                      const std::string& building_name,
                                                      const std::string& final_name);

QueryResult<std::uint64_t> durable_write_materialized_view_refresh(
    SqlSession& session, const RegisteredQuery& query, const core::Database& database,
    const std::string& building_name, const std::string& table_name,
    std::optional<core::MaterializedViewEntry> view);

}  // namespace rerazuder::query
