#include "query/src/router/statement_router.h"

#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/include/security.h"
#include "query/src/commands/maintenance.h"
#include "query/src/commands/policy_statements.h"
#include "query/src/commands/pragma_executor.h"
#include "core/include/security/authorization.h"
#include "core/include/ddl/table_creation.h"
#include "query/src/commands/secret_texts.h"
#include "query/src/commands/trigger_statements.h"
#include "query/src/ddl/alter_table.h"
#include "query/src/ddl/create_index.h"
#include "query/src/ddl/create_table_as.h"
#include "query/src/ddl/create_table.h"
#include "query/src/ddl/drop_index.h"
#include "query/src/ddl/drop_table.h"
#include "query/src/ddl/session_views_ddl.h"
#include "query/src/ddl/view_refresh.h"
#include "query/src/ddl/create_virtual_table.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/command_front.h"
#include "query/src/router/insert_statement.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/recursive_cte.h"
#include "query/src/router/sql_transactions.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/router/truncate_statement.h"
#include "query/src/router/update_delete_statement.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query {

namespace {

using K = StatementKind;

// The statement's first word, as the front's forms read it.
std::string_view first_word(std::string_view lowered) {
    std::size_t end = 0;
    while (end < lowered.size() && ((lowered[end] >= 'a' && lowered[end] <= 'z') || lowered[end] == '_')) ++end;
    return lowered.substr(0, end);
}

// The words of the command front's forms whose texts the front declined
// (odd blanks, ...): their statements are refused by kind.
bool command_front_word(std::string_view lowered) {
    static constexpr std::array<std::string_view, 2> kWords = {"attach", "detach"};
    const std::string_view word = first_word(lowered);
    for (std::string_view known : kWords) {
        if (word == known) return true;
    }
    return false;
}

// Table DDL texts the generic parser does not read (engine column types,
// key words) go on to the pipeline's text form of table DDL.
bool table_ddl_text(std::string_view lowered) {
    return lowered.starts_with("create table") || lowered.starts_with("drop table") ||
           lowered.starts_with("alter table");
}

// The command front runs these kinds in their written forms; a text of
// these kinds that it declined (two blanks between the words, ...) is
// refused for good, by kind alone: the text may hold a password.
bool front_kind(K kind) {
    switch (kind) {
        case K::CreateUser:
        case K::AlterUser:
        case K::DropUser:
        case K::CreateRole:
        case K::DropRole:
        case K::Grant:
        case K::Revoke:
        case K::CreateProcedure:
        case K::DropProcedure:
        case K::Call: return true;
        default: return false;
    }
}

// The kinds no command executes: the planner refuses them by kind.
bool left_to_the_planner(K kind) {
    switch (kind) {
        case K::CreateSchema:
        case K::DropSchema:
        case K::DropFunction:
        case K::DropSequence:
        case K::DropType:
        case K::DropDatabase: return true;
        default: return false;
    }
}

using Routed = std::optional<QueryResult<RecordBatches>>;

Routed done(QueryResult<void> result) {
    if (!result) return QueryResult<RecordBatches>(fail(std::move(result.error())));
    return QueryResult<RecordBatches>(RecordBatches{});
}

Routed refused(QueryError error) { return QueryResult<RecordBatches>(fail(std::move(error))); }

class RouterFront final : public StatementRouter {
public:
    explicit RouterFront(std::shared_ptr<const core::Database> database) : database_(std::move(database)) {}

    std::optional<QueryResult<RecordBatches>> execute_sql_statement(SqlSession& session, std::string_view text,
                                                                    const RegisteredQuery& query) override {
        ParsedStatement statement(text);
        return execute_parsed_statement(session, statement, query);
    }

    std::optional<QueryResult<RecordBatches>> execute_parsed_statement(SqlSession& session,
                                                                       ParsedStatement& statement,
                                                                       const RegisteredQuery& query) override {
        const std::string_view trimmed = rewrite::trim(statement.text());
        const std::string lowered = rewrite::ascii_lowercase(trimmed);
        if (auto answered = execute_command_front(session, database_, trimmed, lowered, query)) return answered;
        switch (opening_road(lowered)) {
            case Opening::Refresh: return refresh_view(session, trimmed.substr(kRefreshPrefix.size()), query);
            // Every PRAGMA is read by our own parser, never handed to SQLite.
            case Opening::Pragma:
                if (!database_) return refused_by_kind(statement);
                return commands::execute_pragma(session, database_, trimmed, lowered, query);
            case Opening::FrontWord: return refused_by_kind(statement);
            case Opening::SetTransaction: return done(execute_set_transaction(session, statement));
            case Opening::RecursiveCte: return run_recursive_cte(session, statement, query);
            case Opening::None: break;
        }
        if (!statement.routing_keyword()) return std::nullopt;
        if (const auto& ttl = statement.ttl_error()) return refused(*ttl);
        if (statement.parse_error()) {
            if (table_ddl_text(lowered)) return std::nullopt;
            sql::SqlParseError error = *statement.parse_error();
            if (commands::redacted_account_text(trimmed)) error.message = commands::account_parse_message(error.message);
            return refused(QueryError::schema("SQL parse error: " + error.to_string()));
        }
        if (statement.statement_count() != 1) return refused(QueryError::schema("expected exactly one statement"));
        return dispatch(session, statement, query);
    }

    // The front passes over the text, it opens none of the router's own
    // roads, and its first word routes nothing.
    bool declines_by_text(const ParsedStatement& statement) const override {
        const std::string lowered = rewrite::ascii_lowercase(rewrite::trim(statement.text()));
        return command_front_passes_over(lowered) && opening_road(lowered) == Opening::None &&
               !statement.routing_keyword();
    }

private:
    static constexpr std::string_view kRefreshPrefix = "refresh materialized view ";

    // The roads the router takes by the text's opening, before any parse.
    enum class Opening : std::uint8_t { None, Refresh, Pragma, FrontWord, SetTransaction, RecursiveCte };
    static Opening opening_road(std::string_view lowered) {
        if (lowered.starts_with(kRefreshPrefix)) return Opening::Refresh;
        if (first_word(lowered) == "pragma") return Opening::Pragma;
        if (command_front_word(lowered)) return Opening::FrontWord;
        if (lowered.starts_with("set transaction ") || lowered.starts_with("set session characteristics ")) {
            return Opening::SetTransaction;
        }
        if (lowered.starts_with("with recursive ")) return Opening::RecursiveCte;
        return Opening::None;
    }

    Routed refresh_view(SqlSession& session, std::string_view rest, const RegisteredQuery& query) {
        if (!database_) return refused(QueryError::schema("REFRESH MATERIALIZED VIEW requires a Database"));
        auto name = expect_identifier(rest);
        if (!name) return refused(std::move(name.error()));
        if (name->find_first_of(". \t\r\n") != std::string_view::npos) {
            return refused(QueryError::schema("REFRESH MATERIALIZED VIEW requires one unqualified name"));
        }
        auto refreshed = ddl::refresh_materialized_view(session, *database_, std::string(*name), query);
        if (!refreshed) return refused(wrap_post_commit_error(*query.control, std::move(refreshed.error())));
        return QueryResult<RecordBatches>(RecordBatches{});
    }

    Routed refused_by_kind(ParsedStatement& statement) {
        if (statement.tree() == nullptr) return std::nullopt;
        const auto name = command_name(statement.kind());
        if (!name) return std::nullopt;
        return refused(not_supported_yet(*name));
    }

    Routed dispatch(SqlSession& session, ParsedStatement& statement, const RegisteredQuery& query) {
        const sql::Statement& tree = *statement.tree();
        const K kind = statement.kind();
        const auto name = command_name(kind);
        if (!name) return std::nullopt;
        if (front_kind(kind)) {
            return refused(QueryError::core(core::Error::other(fmt::format("statement not supported: {}", *name))));
        }
        if (!database_ && kind == K::CreateMaterializedView) {
            return refused(QueryError::schema("CREATE MATERIALIZED VIEW requires a Database"));
        }
        if (!database_) return refused(not_supported_yet(*name));
        if (left_to_the_planner(kind)) {
            if (kind == K::DropSchema) {
                if (auto granted = core::authorize_principal(*database_, session.principal, core::Permission::ddl());
                    !granted) {
                    return refused(QueryError::core(std::move(granted.error())));
                }
            }
            return std::nullopt;
        }
        const WriteTarget target{database_, refresh_};
        switch (kind) {
            case K::Insert: return done(execute_insert(session, target, *tree.as<sql::Insert>(), query));
            case K::Update: return done(execute_update(session, target, *tree.as<sql::Update>(), query));
            case K::Delete: return done(execute_delete(session, target, *tree.as<sql::Delete>(), query));
            case K::Truncate: return done(execute_truncate(session, target, *tree.as<sql::Truncate>(), query));
            case K::Begin: return done(execute_begin(session, *tree.as<sql::StartTransaction>()));
            case K::Commit: return done(execute_commit(session, target, *tree.as<sql::Commit>(), query));
            case K::Rollback:
            case K::RollbackToSavepoint: return done(execute_rollback(session, *tree.as<sql::Rollback>()));
            case K::Savepoint: return done(execute_savepoint(session, *tree.as<sql::Savepoint>()));
            case K::ReleaseSavepoint:
                return done(execute_release_savepoint(session, *tree.as<sql::ReleaseSavepoint>()));
            case K::SetTransaction: return done(execute_set_transaction(session, statement));
            case K::CreateTable: return create_table(session, statement, query);
            case K::CreateIndex:
                return done(ddl::execute_create_index(session, *database_, *tree.as<sql::CreateIndex>(), query));
            case K::DropTable: return done(drop_tables(session, *tree.as<sql::Drop>(), query));
            case K::CreateView:
                return done(ddl::execute_create_view(session, *database_, *tree.as<sql::CreateView>()));
            case K::CreateVirtualTable:
                return done(external::route_create_virtual_table(session, *database_,
                                                                 *tree.as<sql::CreateVirtualTable>(), query));
            case K::CreateMaterializedView:
                return create_materialized_view(session, *tree.as<sql::CreateView>(), query);
            case K::DropView:
            case K::DropMaterializedView: return done(drop_views(session, *tree.as<sql::Drop>(), query));
            case K::AlterTable:
                return done(ddl::execute_alter_table(session, *database_, *tree.as<sql::AlterTable>(), query));
            case K::DropIndex: {
                const auto& drop = *tree.as<sql::Drop>();
                return done(ddl::execute_drop_index(session, *database_, drop.names, drop.on_table, drop.if_exists,
                                                    query));
            }
            case K::CreateTrigger:
            case K::DropTrigger: return trigger_statement(session, tree, kind, query);
            case K::CreatePolicy:
                return done(commands::execute_create_policy(session, *database_, *tree.as<sql::CreatePolicy>(), query));
            case K::DropPolicy:
                return done(commands::execute_drop_policy(session, *database_, *tree.as<sql::Drop>(), query));
            // A table the statement names changes nothing: every table is
            // visited.
            case K::Analyze: return done(commands::execute_analyze(session, *database_, query));
            case K::Vacuum:
                if (tree.as<sql::Vacuum>()->into) {
                    return refused(QueryError::schema("VACUUM INTO is written VACUUM INTO '<directory>'"));
                }
                return done(commands::execute_vacuum(session, *database_, query));
            case K::Reindex: return reindex(session, *tree.as<sql::Reindex>(), query);
            default: return refused(not_supported_yet(*name));
        }
    }

    Routed reindex(SqlSession& session, const sql::Reindex& reindex, const RegisteredQuery& query) {
        std::optional<std::string> target;
        if (reindex.target) {
            auto name = object_name_to_table_name(*reindex.target);
            if (!name) return refused(std::move(name.error()));
            target = std::move(*name);
        }
        return done(commands::execute_reindex(session, *database_, target, query));
    }

    // `ddl` for the session's principal first; the session's caches are
    // cleared once the trigger change committed.
    Routed trigger_statement(SqlSession& session, const sql::Statement& tree, K kind, const RegisteredQuery& query) {
        if (auto granted = core::authorize_principal(*database_, session_principal(session), core::Permission::ddl());
            !granted) {
            return refused(QueryError::core(std::move(granted.error())));
        }
        auto changed = kind == K::CreateTrigger
                           ? commands::execute_create_trigger(session, *database_, *tree.as<sql::CreateTrigger>(), query)
                           : commands::execute_drop_trigger(session, *database_, *tree.as<sql::Drop>(), query);
        if (!changed) return refused(std::move(changed.error()));
        invalidate_session_caches(session);
        return QueryResult<RecordBatches>(RecordBatches{});
    }

    Routed create_table(SqlSession& session, const ParsedStatement& statement, const RegisteredQuery& query) {
        const auto& create = *statement.tree()->as<sql::CreateTable>();
        if (create.query) {
            if (statement.ttl_clause()) {
                return refused(QueryError::schema("CREATE TABLE AS SELECT does not support TTL_COLUMN"));
            }
            auto name = object_name_to_table_name(create.name);
            if (!name) return refused(std::move(name.error()));
            return done(ddl::execute_create_table_as_select(
                session, *database_, {*name, &**create.query, false, create.if_not_exists}, query));
        }
        return done(ddl::run_create_table(session, *database_, create, statement.ttl_clause(), query));
    }

    Routed create_materialized_view(SqlSession& session, const sql::CreateView& create, const RegisteredQuery& query) {
        auto name = object_name_to_table_name(create.name);
        if (!name) return refused(std::move(name.error()));
        return done(ddl::execute_create_table_as_select(
            session, *database_, {*name, &*create.query, true, create.if_not_exists}, query));
    }

    // Name by name in the order written; the first failure ends the
    // statement, and reports the tables dropped before it as committed.
    QueryResult<void> drop_tables(SqlSession& session, const sql::Drop& drop, const RegisteredQuery& query) {
        for (const sql::ObjectName& written : drop.names) {
            auto name = object_name_to_table_name(written);
            if (!name) return fail(std::move(name.error()));
            if (auto dropped = ddl::execute_drop_table(session, *database_, *name, drop.if_exists, query); !dropped) {
                return fail(wrap_post_commit_error(*query.control, std::move(dropped.error())));
            }
        }
        return {};
    }

    // As DROP TABLE: name by name, the first failure ending the statement.
    QueryResult<void> drop_views(SqlSession& session, const sql::Drop& drop, const RegisteredQuery& query) {
        const bool materialized = drop.object_type == sql::ObjectType::MaterializedView;
        for (const sql::ObjectName& written : drop.names) {
            auto name = object_name_to_table_name(written);
            if (!name) return fail(std::move(name.error()));
            auto dropped = materialized
                               ? ddl::execute_drop_materialized_view(session, *database_, *name, drop.if_exists, query)
                               : ddl::execute_drop_view(session, *database_, *name, drop.if_exists, query);
            if (!dropped) return fail(wrap_post_commit_error(*query.control, std::move(dropped.error())));
        }
        return {};
    }

    std::shared_ptr<const core::Database> database_;
    std::shared_ptr<ExternalTableRefresh> refresh_ = executor_external_table_refresh();
};

}  // namespace

QueryError not_supported_yet(std::string_view what) {
    return QueryError::core(core::Error::other(fmt::format("statement not supported yet: {}", what)));
}

std::shared_ptr<StatementRouter> statement_router_front(std::shared_ptr<const core::Database> database) {
    return std::make_shared<RouterFront>(std::move(database));
}

}  // namespace rerazuder::query
