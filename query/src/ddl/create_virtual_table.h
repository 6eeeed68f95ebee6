#pragma once

// CREATE VIRTUAL TABLE name USING module(arguments), in both forms: the
// text form, which the router hands every text beginning "create virtual
// table " and which takes the statement apart itself (so a malformed one
// gets this statement's own messages), and the parsed form the platform
// parser gives. Both end in `execute_create_virtual_table`: the name must be
// free, the module resolves and declares the table's shape, the entry is
// checked, the provider built, and one controlled durable write records the
// table before its provider joins the session.

#include <string>
#include <string_view>
#include <vector>

#include "core/include/database.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::external {

// The text between the module's parentheses as argument strings, split on
// top-level commas (brackets and quoted runs kept whole, a doubled quote
// inside a run kept), empty pieces dropped, each through expect_identifier.
QueryResult<std::vector<std::string>> split_module_arguments(std::string_view text);

QueryResult<void> parse_create_virtual_table(SqlSession& session, const core::Database& database,
                                             std::string_view text, const RegisteredQuery& query);

QueryResult<void> route_create_virtual_table(SqlSession& session, const core::Database& database,
                                             const sql::CreateVirtualTable& statement, const RegisteredQuery& query);

QueryResult<void> execute_create_virtual_table(SqlSession& session, const core::Database& database,
                                               const std::string& name, bool if_not_exists,
                                               std::string_view module, const std::vector<std::string>& args,
                                               const RegisteredQuery& query);

// The parsed pieces of the text form, for its tests.
struct CreateVirtualTableText {
    std::string name;
    bool if_not_exists = false;
    std::string module;
    std::vector<std::string> args;
};
QueryResult<CreateVirtualTableText> read_create_virtual_table(std::string_view text);

}  // namespace rerazuder::query::external
