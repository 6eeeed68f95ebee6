#pragma once

// CREATE VIEW and DROP VIEW of the session's plain views, and DROP
// MATERIALIZED VIEW. A plain view lives in the session only; its INSTEAD OF
// triggers live in the database catalog, so DROP VIEW drops them in one
// controlled durable write before the session forgets the view. A
// materialized view is an engine table whose drop also removes its
// definition from the catalog.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/routines/stored_trigger.h"
#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

struct ViewColumns {
    core::Schema schema;
    std::map<std::uint16_t, std::optional<core::TypeId>> column_types;
};

// Ids from 1 in list order, nullable, Bytes where no type is declared:
// "duplicate view column {}" (names compared byte for byte), "view has too
// many columns for trigger routing" past 65,535, a type's refusal.
QueryResult<ViewColumns> view_column_names(const std::vector<sql::ViewColumn>& columns);

// The catalog's triggers on the view `name`, whatever their timing and
// state, in catalog order.
std::vector<std::string> view_trigger_names(const std::vector<core::StoredTrigger>& triggers,
                                            const std::string& name);

QueryResult<void> execute_create_view(SqlSession& session, const core::Database& database,
                                      const sql::CreateView& statement);

// Conflict "view {} is also defined in another session; its INSTEAD OF
// triggers are shared" when another live session of the database holds a
// view of the name and triggers would be dropped; nothing changes then.
QueryResult<void> execute_drop_view(SqlSession& session, const core::Database& database, const std::string& name,
                                    bool if_exists, const RegisteredQuery& query);

QueryResult<void> execute_drop_materialized_view(SqlSession& session, const core::Database& database,
                                                 const std::string& name, bool if_exists,
                                                 const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
