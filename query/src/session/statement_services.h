#pragma once

// The text services the statement pipeline calls where a text needs them:
// time travel (AS OF EPOCH), the catalog rows of information_schema.tables,
// SELECT ... FOR UPDATE (router/select_for_update.h) and EXPLAIN QUERY
// PLAN. Tests replace single services.

#include <any>
#include <optional>
#include <string>
#include <string_view>

#include "query/src/records/query_error.h"
#include "query/src/router/parsed_statement.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

// A text rewritten for a historical table; dropping `guard` removes the
// table's temporary registration ("__tervane_as_of_{n}").
struct AsOfRewrite {
    std::string text;
    std::any guard;
};

class StatementServices {
public:
    virtual ~StatementServices() = default;
    // Nothing when the text has no AS OF EPOCH clause: the text alone
    // decides, and the pipeline remembers it for a text it runs again.
    virtual QueryResult<std::optional<AsOfRewrite>> rewrite_as_of_epoch(SqlSession& session, std::string_view text);
    // Unless a FROM of the statement names information_schema.tables,
    // nothing; else the catalog rows registered for the statement as a
    // relation of that name, gone when the guard is dropped. `working` is
    // the statement as it is planned (views inlined).
    virtual QueryResult<std::any> register_schema_catalog(SqlSession& session, const ParsedStatement& working);
    // Nothing unless the text is a query with a lock clause.
    virtual QueryResult<std::optional<RecordBatches>> rewrite_select_for_update(SqlSession& session,
                                                                                std::string_view text,
                                                                                const RegisteredQuery& query);
    virtual QueryResult<void> validate_for_update_target(SqlSession& session, std::string_view text);
    // The rows of EXPLAIN QUERY PLAN for the statement that follows it.
    virtual QueryResult<RecordBatches> explain_query_plan(SqlSession& session, std::string_view inner,
                                                          const RegisteredQuery& query);
};

std::shared_ptr<StatementServices> pending_statement_services();

// Whether the text parses as one query with a lock clause (FOR UPDATE,
// FOR SHARE). Such a text is never answered from or stored in the result
// cache: a cached answer would serve rows without taking their locks.
bool has_lock_clause(std::string_view text);

}  // namespace rerazuder::query
