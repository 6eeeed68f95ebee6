#pragma once

// What the SQL session stands on but does not build itself: the executor
// half (connection, binder catalog, relations, plan cache, planning), the
// statement pipeline that runs a text, the registry of virtual-table
// modules, the foreign-key join short cut, and the database as the session
// reads it. Until the executor and the pipeline land, their production
// forms fail with "... is not available".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/database/table_handle.h"
#include "core/include/schema.h"
#include "core/include/security/principal.h"
#include "query/src/binder/relation.h"
#include "query/src/functions/session_counters.h"
#include "query/src/records/query_error.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::core {
class Database;
}  // namespace rerazuder::core

namespace rerazuder::query {

struct SqlSession;
class ModuleRegistry;

namespace binder {
class Relation;
}

// The executor's planned statement; opaque here.
class PlannedQuery;

class SqlExecutor {
public:
    virtual ~SqlExecutor() = default;
    // The session's functions, in the function table's order.
    virtual QueryResult<void> register_session_functions() = 0;
    // An engine table's relation under `name`.
    virtual QueryResult<void> register_table(const std::string& name, const core::TableHandle& table) = 0;
    // An external table of the catalog, its provider built from the
    // database's entry and the session's modules (bind_modules).
    virtual QueryResult<void> register_external_table(const std::string& name) = 0;
    // A provider already built (CREATE VIRTUAL TABLE builds it before its
    // write); executors without relations register it by name.
    virtual QueryResult<void> register_external_relation(std::shared_ptr<const binder::Relation> relation);
    // The session's modules, which external tables are connected through.
    virtual void bind_modules(const std::shared_ptr<ModuleRegistry>& modules) { (void)modules; }
    // The relation under `name` gone (a dropped or renamed table); nothing
    // when none is registered.
    virtual QueryResult<void> deregister_table(const std::string& name) {
        (void)name;
        return {};
    }
    // Any relation under its own name (a statement's batch relation, a
    // historical table); a relation it displaces is dropped.
    virtual QueryResult<void> register_relation(std::shared_ptr<const binder::Relation> relation);
    virtual QueryResult<std::shared_ptr<PlannedQuery>> plan_statement(std::string_view text) = 0;
    // Planning with the session at hand, whose prepared statements PREPARE,
    // EXECUTE and DEALLOCATE reach; executors without prepared statements
    // plan every text alike.
    virtual QueryResult<std::shared_ptr<PlannedQuery>> plan_session_statement(SqlSession& session,
                                                                              std::string_view text) {
        (void)session;
        return plan_statement(text);
    }
    // Runs a planned statement to its batches under the statement's limits
    // (counted as batches arrive); the query's checkpoint runs throughout.
    // The principal the session's statements run under, as the build
    // resolved it (before any table is registered).
    virtual void bind_principal(const std::optional<core::Principal>& principal) { (void)principal; }
    // The session's observer slot, which outlives its executor; scans tell
    // it of their batches.
    virtual void bind_observer(const ObserverSlot& observer) { (void)observer; }
    // The session's change counters, which changes() and its kin read.
    virtual void bind_extended_state(std::shared_ptr<const functions::ExtendedSqlState> state) { (void)state; }
    // Executors that plan nothing inherit the refusal.
    virtual QueryResult<RecordBatches> execute(const PlannedQuery& planned, const RegisteredQuery& query,
                                               SqlLimits limits);
    // Drops every cached plan and prepared statement handle; the clock
    // restarts at 0.
    virtual void invalidate_plan_cache() = 0;
};

class StatementPipeline {
public:
    virtual ~StatementPipeline() = default;
    virtual QueryResult<RecordBatches> run_sql_text(SqlSession& session, std::string_view text,
                                                   const RegisteredQuery& query) = 0;
};

namespace external {
// A virtual-table module (json_each and the like); opaque here.
class ExternalModule;
}  // namespace external

// The modules that virtual tables name, shared by the session
// (external/module_registry.h).
class ModuleRegistry {
public:
    virtual ~ModuleRegistry() = default;
    virtual QueryResult<std::shared_ptr<const external::ExternalModule>> find_module(std::string_view name) = 0;
};

// Answers a statement over a foreign-key join of engine tables (its joined
// rows or its one aggregate row) directly from the tables.
class FkJoinAggregation {
public:
    virtual ~FkJoinAggregation() = default;
    // Called with the session's tables locked. Nothing when it declines the
    // planned query, else its one batch or its error (the driver then runs
    // the statement as usual).
    virtual std::optional<QueryResult<RecordBatches>> fk_join_aggregate(
        const std::map<std::string, core::TableHandle>& tables, const std::shared_ptr<PlannedQuery>& planned,
        const RegisteredQuery& query, SqlLimits limits) = 0;
};

// A live table as the catalog holds it: what the session's registration of
// it was made from.
struct LiveTableShape {
    std::uint64_t table_id = 0;
    core::Schema schema;
    friend bool operator==(const LiveTableShape&, const LiveTableShape&) = default;
};
using LiveTableShapes = std::map<std::string, LiveTableShape>;

// The database as the session reads it.
class SessionSource {
public:
    virtual ~SessionSource() = default;
    virtual std::optional<core::Principal> current_principal() = 0;
    virtual bool require_auth() = 0;
    // The user again, by id, creation epoch and name; nothing when gone.
    virtual std::optional<core::Principal> resolve_principal(const core::Principal& principal) = 0;
    // Live tables only, in catalog order.
    virtual std::vector<std::string> live_table_names() = 0;
    virtual core::Result<core::TableHandle> table_handle(std::string_view name) = 0;
    virtual std::vector<std::string> external_table_names() = 0;
    virtual std::uint64_t data_version() = 0;
    // Moves with every change of users, roles, grants and security rules.
    virtual std::uint64_t security_generation() { return 0; }
    // Moves with every catalog change, whoever made it; none for a source
    // that does not follow the catalog (the session's tables are then left
    // as they are).
    virtual std::optional<std::uint64_t> catalog_generation() { return std::nullopt; }
    // The live tables by name, read from one catalog.
    virtual LiveTableShapes live_table_shapes() { return {}; }
    // Whether the catalog holds any row-level security table, policy or mask.
    virtual bool has_security_entries() = 0;
    virtual void release_transaction_locks(std::uint64_t owner) = 0;
    // The engine database behind the session, for the row locks of FOR
    // UPDATE; none for a session that has none.
    virtual std::shared_ptr<core::Database> database() { return nullptr; }
};

// "SQL executor is not available" for every statement; registrations are
// accepted (there is nothing yet to register them in). Tests that build a
// session without SQL use it.
std::shared_ptr<SqlExecutor> unavailable_sql_executor();
// "SQL statement pipeline is not available".
std::shared_ptr<StatementPipeline> unavailable_statement_pipeline();
std::shared_ptr<SessionSource> database_session_source(std::shared_ptr<core::Database> database);

}  // namespace rerazuder::query
