#include "query/src/session/statement_services.h"

#include <atomic>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/snapshot_reads.h"

#include "query/src/parser/parser.h"
#include "query/src/providers/engine_table.h"
#include "query/src/rewrite/as_of_clause.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/router/select_for_update.h"
#include "query/src/router/statement_router.h"
#include "query/src/session/explain_query_plan.h"
#include "query/src/session/schema_catalog.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_relations.h"

namespace rerazuder::query {

namespace {

// Numbers the historical tables of the process, from 1, never reused.
std::string next_as_of_name() {
    static std::atomic<std::uint64_t> counter{1};
    return "__tervane_as_of_" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

bool has_lock_clause(std::string_view text) {
    // Most texts hold no FOR at all: skip the parse.
    bool mentions_for = false;
    for (std::size_t i = 0; i + 3 <= text.size() && !mentions_for; ++i) {
        mentions_for = (text[i] | 0x20) == 'f' && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 'r';
    }
    if (!mentions_for) return false;
    auto statements = sql::parse_sql(text);
    if (!statements || statements->size() != 1) return false;
    const sql::Query* query = statements->front().query();
    return query && !query->locks.empty();
}

QueryResult<std::optional<AsOfRewrite>> StatementServices::rewrite_as_of_epoch(SqlSession& session,
                                                                              std::string_view text) {
    auto found = rewrite::find_as_of_clause(text);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return std::optional<AsOfRewrite>();
    const rewrite::AsOfClause& clause = **found;
    std::shared_ptr<core::Database> database = session.source->database();
    if (!database) return fail(QueryError::schema("AS OF EPOCH requires a Database-backed session"));
    if (clause.refusal) return fail(*clause.refusal);
    std::string name = next_as_of_name();
    std::string rewritten = clause.rewrite(name);
    auto pin = core::pin_read_epoch(database->core(), clause.epoch);
    if (!pin) return fail(QueryError::core(std::move(pin.error())));
    auto handle = session.source->table_handle(clause.table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    const core::SnapshotStamp at = pin->read_point();
    auto provider = providers::EngineTable::create_as_of(
        std::move(*handle), providers::HistoricalRead{at, std::make_shared<core::SnapshotPin>(std::move(*pin))},
        providers::session_table_binding(clause.table, database, session_principal(session)), std::move(name));
    if (!provider) return fail(std::move(provider.error()));
    auto registered = StatementRelation::register_in(session, std::move(*provider));
    if (!registered) return fail(std::move(registered.error()));
    return std::optional<AsOfRewrite>(
        AsOfRewrite{std::move(rewritten), std::make_shared<StatementRelation>(std::move(*registered))});
}

QueryResult<std::any> StatementServices::register_schema_catalog(SqlSession& session,
                                                                 const ParsedStatement& working) {
    // Most texts never name the catalog: no parse for them.
    if (!rewrite::contains_ascii_ci(working.text(), "information_schema")) return std::any();
    auto registered = query::register_schema_catalog(session, working.tree());
    if (!registered) return fail(std::move(registered.error()));
    if (!*registered) return std::any();
    return std::any(std::make_shared<StatementRelation>(std::move(**registered)));
}

QueryResult<std::optional<RecordBatches>> StatementServices::rewrite_select_for_update(SqlSession& session,
                                                                                       std::string_view text,
                                                                                       const RegisteredQuery& query) {
    if (!has_lock_clause(text)) return std::optional<RecordBatches>();
    return run_select_for_update(session, text, query);
}

QueryResult<void> StatementServices::validate_for_update_target(SqlSession&, std::string_view text) {
    if (!has_lock_clause(text)) return {};
    return check_for_update_shape(text);
}

QueryResult<RecordBatches> StatementServices::explain_query_plan(SqlSession& session, std::string_view inner,
                                                                 const RegisteredQuery& query) {
    return run_explain_query_plan(session, inner, query);
}

std::shared_ptr<StatementServices> pending_statement_services() { return std::make_shared<StatementServices>(); }

}  // namespace rerazuder::query
