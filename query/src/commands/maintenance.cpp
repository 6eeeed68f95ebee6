#include "query/src/commands/maintenance.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/table_lookup.h"
#include "core/include/maintenance/backup.h"
#include "core/include/maintenance/storage_reclamation.h"
#include "core/include/maintenance/table_passes.h"
#include "core/include/security/authorization.h"
#include "query/src/commands/result_batches.h"
#include "query/src/ddl/drop_index.h"
#include "query/src/commands/hooked_settle.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

QueryResult<std::string> vacuum_into_target(std::string_view text, std::string_view lowered, std::size_t length) {
    const std::string_view rest = clean(text.substr(length));
    if (clean(lowered.substr(length)).empty()) {
        return fail(QueryError::schema("VACUUM INTO requires a target directory path"));
    }
    if (rest.front() == '\'') {
        auto literal = parse_single_quoted_literal(rest);
        if (!literal) return fail(std::move(literal.error()));
        return std::string(*literal);
    }
    auto name = expect_identifier(rest);
    if (!name) return fail(std::move(name.error()));
    return std::string(*name);
}

QueryResult<RecordBatches> execute_vacuum_into(SqlSession& session, const core::Database& database,
                                               const std::string& target, const RegisteredQuery& query) {
    PublicationHookContext context(session, query);
    auto backed_up = core::backup_database(database, target, query.control->scope(), context.callback());
    const HookedOutcome outcome =
        backed_up ? HookedOutcome(backed_up->backup_epoch) : HookedOutcome(core::fail(backed_up.error()));
    if (auto settled = settle_hooked_operation(context, outcome, "backup published without a maintenance receipt");
        !settled) {
        return fail(std::move(settled.error()));
    }
    invalidate_session_caches(session);
    return RecordBatches{};
}

namespace {

enum class TablePass : std::uint8_t { IndexRefresh, Compaction };

// The principal of the session, or the database's own when it has none.
QueryResult<void> require_ddl(SqlSession& session, const core::Database& database) {
    if (auto granted = core::authorize_principal(database, session_principal(session), core::Permission::ddl());
        !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    return {};
}

// One pass over one table; the engine holds the table's lock for the call.
QueryResult<void> run_table_maintenance(SqlSession& session, const core::Database& database, const std::string& name,
                                        const RegisteredQuery& query, TablePass pass) {
    QueryControl& control = *query.control;
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    auto handle = core::table_handle(database, name);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    PublicationHookContext context(session, query);
    auto passed = pass == TablePass::IndexRefresh
                      ? core::refresh_table_indexes_with_gate(database, *handle, control.scope(), context)
                      : core::compact_table_with_gate(database, *handle, control.scope(), context);
    const HookedOutcome outcome = passed ? HookedOutcome(passed->receipt) : HookedOutcome(core::fail(passed.error()));
    if (auto settled = settle_hooked_operation(context, outcome, "table maintenance published without a receipt");
        !settled) {
        return fail(std::move(settled.error()));
    }
    return {};
}

// The check before the first table and every 256th after it.
QueryResult<void> table_loop_check(SqlSession& session, const RegisteredQuery& query, std::size_t position) {
    if (position % 256 != 0) return {};
    session.observer.notify(kEventInterruptCheck);
    return query.control->query_checkpoint();
}

// The passes over every table of `names` in order; the first failure ends
// the loop, and what earlier passes published stays published.
QueryResult<void> table_loop(SqlSession& session, const core::Database& database,
                             const std::vector<std::string>& names, const RegisteredQuery& query,
                             std::initializer_list<TablePass> passes) {
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (auto checked = table_loop_check(session, query, position); !checked) return checked;
        for (TablePass pass : passes) {
            if (auto done = run_table_maintenance(session, database, names[position], query, pass); !done) {
                return done;
            }
        }
    }
    return {};
}

QueryResult<void> finished(SqlSession& session, QueryResult<void> done) {
    if (!done) return done;
    invalidate_session_caches(session);
    return {};
}

// The table named `target`, else the one table holding an index of that
// name.
QueryResult<std::vector<std::string>> reindex_tables(const core::Database& database,
                                                     const std::optional<std::string>& target) {
    if (!target) return core::catalog_entry_names(database);
    if (core::table_id_by_name(database.core(), *target)) return std::vector<std::string>{*target};
    auto table = ddl::resolve_index(database, *target);
    if (!table) return fail(std::move(table.error()));
    if (!*table) return fail(QueryError::schema("REINDEX target " + *target + " is not a table or index"));
    return std::vector<std::string>{std::move(**table)};
}

}  // namespace

QueryResult<void> run_garbage_collection(SqlSession& session, const core::Database& database,
                                         const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    PublicationHookContext context(session, query);
    auto collected = core::collect_garbage(database, control.scope(), context.callback());
    const HookedOutcome outcome =
        collected ? HookedOutcome(collected->receipt_epoch) : HookedOutcome(core::fail(collected.error()));
    if (auto settled =
            settle_hooked_operation(context, outcome, "garbage collection published without a maintenance receipt");
        !settled) {
        return fail(std::move(settled.error()));
    }
    return {};
}

QueryResult<void> execute_analyze(SqlSession& session, const core::Database& database, const RegisteredQuery& query) {
    if (auto granted = require_ddl(session, database); !granted) return granted;
    return finished(session, table_loop(session, database, core::catalog_entry_names(database), query,
                                        {TablePass::IndexRefresh}));
}

QueryResult<void> execute_vacuum(SqlSession& session, const core::Database& database, const RegisteredQuery& query) {
    if (auto granted = require_ddl(session, database); !granted) return granted;
    if (auto compacted =
            table_loop(session, database, core::catalog_entry_names(database), query, {TablePass::Compaction});
        !compacted) {
        return compacted;
    }
    return finished(session, run_garbage_collection(session, database, query));
}

QueryResult<void> execute_reindex(SqlSession& session, const core::Database& database,
                                  const std::optional<std::string>& target, const RegisteredQuery& query) {
    if (auto granted = require_ddl(session, database); !granted) return granted;
    auto names = reindex_tables(database, target);
    if (!names) return fail(std::move(names.error()));
    if (auto passed =
            table_loop(session, database, *names, query, {TablePass::IndexRefresh, TablePass::Compaction});
        !passed) {
        return passed;
    }
    return finished(session, run_garbage_collection(session, database, query));
}

QueryResult<RecordBatches> pragma_wal_checkpoint(SqlSession& session, const core::Database& database,
                                                 const RegisteredQuery& query) {
    // The garbage collection that ends it needs `ddl`: refused before any
    // table is written rather than after.
    if (auto granted = require_ddl(session, database); !granted) return fail(std::move(granted.error()));
    const std::vector<std::string> names = core::catalog_entry_names(database);
    for (std::size_t position = 0; position < names.size(); ++position) {
        if (auto checked = table_loop_check(session, query, position); !checked) return fail(std::move(checked.error()));
        auto handle = core::table_handle(database, names[position]);
        if (!handle) return fail(QueryError::core(std::move(handle.error())));
        auto checkpointed = run_controlled_durable_write(
            session.observer, query,
            [&](const core::DurableWriteHook& fence) {
                return core::checkpoint_table_with_hook(database, *handle, query.control->scope(), fence);
            },
            EpochRule::ZeroIsNoChange);
        if (!checkpointed) return fail(std::move(checkpointed.error()));
    }
    if (auto collected = run_garbage_collection(session, database, query); !collected) {
        return fail(std::move(collected.error()));
    }
    std::vector<AnswerColumn> answer;
    for (const char* column : {"busy", "log", "checkpointed"}) answer.push_back({column, std::vector<std::int64_t>{0}});
    return answer_batch(std::move(answer));
}

}  // namespace rerazuder::query::commands
