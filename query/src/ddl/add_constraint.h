#pragma once

// ALTER TABLE ... ADD CONSTRAINT on an existing table: a CHECK rebuilds the
// table under a schema that carries it; INDEX and FULLTEXT create their
// indexes one by one; a primary key cannot be added after creation, and
// UNIQUE, FOREIGN KEY and SPATIAL are refused.

#include <string>

#include "core/include/database/database.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

inline constexpr const char* kDefaultFulltextIndexName = "fulltext_idx";

QueryResult<void> alter_table_add_constraint(SqlSession& session, const core::Database& database,
                                             const std::string& table, const sql::TableConstraint& constraint,
                                             const RegisteredQuery& query);

}  // namespace rerazuder::query::ddl
