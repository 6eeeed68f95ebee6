#include "query/src/router/select_for_update.h"

#include <algorithm>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/database/transaction_locks.h"
#include "core/include/reads/visible_scan.h"
#include "core/include/values.h"
#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_execution.h"
#include "query/src/sqlite/plan_cache.h"

namespace rerazuder::query {

namespace {

struct LockedQuery {
    sql::Statement statement;
    bool for_update = false;
};

// The text as one query with a lock clause, parsed in the PostgreSQL dialect.
std::optional<LockedQuery> locked_query(std::string_view text) {
    auto statements = sql::parse_sql(text, sql::Dialect::PostgreSql);
    if (!statements || statements->empty()) return std::nullopt;
    const sql::Query* query = statements->front().query();
    if (query == nullptr || query->locks.empty()) return std::nullopt;
    const bool update = std::any_of(query->locks.begin(), query->locks.end(),
                                    [](const sql::LockClause& lock) { return lock.kind == sql::LockKind::Update; });
    return LockedQuery{std::move(statements->front()), update};
}

// The base table FOR UPDATE locks, or the shape refusal.
QueryResult<std::string> for_update_target(const sql::Query& query) {
    const auto* select = query.body->as<sql::Select>();
    if (select == nullptr) return fail(QueryError::schema("FOR UPDATE requires a simple SELECT"));
    if (select->from.size() != 1) return fail(QueryError::schema("FOR UPDATE currently supports a single base table"));
    const auto* table = select->from.front().relation.as<sql::TableRef>();
    if (table == nullptr || table->name.parts.empty()) {
        return fail(QueryError::schema("FOR UPDATE requires a base table (not a subquery)"));
    }
    std::string name = table->name.parts.back().value;
    const auto first = name.find_first_not_of('"');
    const auto last = name.find_last_not_of('"');
    return first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
}

QueryResult<std::shared_ptr<core::Database>> locking_database(SqlSession& session) {
    std::shared_ptr<core::Database> database = session.source->database();
    if (!database) return fail(QueryError::schema("FOR UPDATE requires a Database-backed session"));
    std::lock_guard lock(session.transaction_mu);
    if (!session.transaction.open) return fail(QueryError::schema("FOR UPDATE requires an open transaction (BEGIN)"));
    return database;
}

}  // namespace

QueryResult<void> check_for_update_shape(std::string_view text) {
    auto locked = locked_query(text);
    if (!locked || !locked->for_update) return {};
    auto target = for_update_target(*locked->statement.query());
    if (!target) return fail(std::move(target.error()));
    return {};
}

QueryResult<std::optional<RecordBatches>> run_select_for_update(SqlSession& session, std::string_view text,
                                                                const RegisteredQuery& query) {
    auto locked = locked_query(text);
    if (!locked) return std::optional<RecordBatches>();
    std::optional<std::string> target;
    if (locked->for_update) {
        auto named = for_update_target(*locked->statement.query());
        if (!named) return fail(std::move(named.error()));
        target = std::move(*named);
        if (auto database = locking_database(session); !database) return fail(std::move(database.error()));
    }
    auto* body = std::get_if<sql::Box<sql::Query>>(&locked->statement.node);
    body->get().locks.clear();
    const std::string unlocked = sql::to_sql(locked->statement);
    auto planned = run_with_cancellation(session, unlocked, query);
    if (!planned) return fail(std::move(planned.error()));
    if (!*planned) return fail(QueryError::invalid_query_state("SQL executor planned nothing"));
    // The tables it reads count as SERIALIZABLE reads, as any query's do.
    if (const auto& plan = (*planned)->plan()) {
        std::vector<std::string> reads;
        for (const translate::ReadEntry& entry : plan->translation().read_set) {
            if (entry.kind == binder::RelationKind::EngineTable) reads.push_back(entry.name);
        }
        note_plan_reads(session, reads);
    }
    auto batches = session.executor->execute(**planned, query, current_sql_limits());
    if (!batches) return fail(std::move(batches.error()));
    if (target) {
        if (auto rows_locked = lock_rows_for_update(session, *target, query); !rows_locked) {
            return fail(std::move(rows_locked.error()));
        }
    }
    return std::optional<RecordBatches>(std::move(*batches));
}

QueryResult<void> lock_rows_for_update(SqlSession& session, std::string_view table, const RegisteredQuery& query) {
    auto database = locking_database(session);
    if (!database) return fail(std::move(database.error()));
    std::uint64_t owner = 0;
    {
        std::lock_guard lock(session.transaction_mu);
        if (!session.transaction.open) return fail(QueryError::schema("FOR UPDATE requires an open transaction (BEGIN)"));
        if (!session.transaction.holds_locks) {
            auto id = (*database)->core().next_transaction_id();
            if (!id) return fail(QueryError::core(std::move(id.error())));
            session.transaction.lock_owner = *id;
            session.transaction.holds_locks = true;
        }
        owner = session.transaction.lock_owner;
    }
    auto handle = core::table_handle(**database, table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    auto pin = core::begin_snapshot((*database)->core());
    if (!pin) return fail(QueryError::core(std::move(pin.error())));
    std::vector<core::LockTarget> targets;
    {
        core::TableLockGuard guard = core::lock_table(*handle);
        const std::uint64_t table_id = guard.table().table_id();
        auto scanned = core::scan_visible_rows(guard.table(), pin->read_point(), core::unix_nanos_now(),
                                               &query.control->scope(),
                                               [&](const core::Row& row) -> core::Result<void> {
                                                   targets.emplace_back(core::lock_target::Row{table_id, row.row_id.value});
                                                   return {};
                                               });
        if (!scanned) {
            if (auto checked = query.control->query_checkpoint(); !checked) return checked;
            return fail(QueryError::core(std::move(scanned.error())));
        }
    }
    pin->release();
    if (auto granted = core::lock_keys(**database, owner, targets, true, &query.control->scope()); !granted) {
        // A wait the statement's cancellation or deadline ended reports that.
        if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        return fail(QueryError::core(std::move(granted.error())));
    }
    return {};
}

}  // namespace rerazuder::query
