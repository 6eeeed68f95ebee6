#pragma once

// DROP INDEX: each listed name stands for its family on one table, found by
// ON or, without it, by the one table of the database that has the name.
// Each member is dropped as its own durable change, recorded as this
// statement's commit, so that a failure after the first reports what is gone.

#include <optional>
#include <string>
#include <vector>

#include "core/include/database/database.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

// The one table, in catalog order, with an index of the family of `index`;
// none when no table or more than one has it; a table lookup's error.
QueryResult<std::optional<std::string>> resolve_index(const core::Database& database, const std::string& index);

// Every member of the family dropped, each its own durable change recorded
// as this statement's commit, then the table's provider registered again.
QueryResult<void> drop_index_family(SqlSession& session, const core::Database& database, const std::string& table,
                                    const std::vector<std::string>& family, const RegisteredQuery& query);

QueryResult<void> execute_drop_index(SqlSession& session, const core::Database& database,
                                     const std::vector<sql::ObjectName>& names,
                                     const std::optional<sql::ObjectName>& on_table, bool if_exists,
                                     const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
