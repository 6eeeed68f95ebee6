#pragma once

// CREATE USER, ALTER USER, DROP USER, CREATE ROLE, DROP ROLE, GRANT and
// REVOKE, read from the text as the command front hands it over (the text
// as written and its lowercased copy, the keyword's length). The password
// is read from the text as written, hashed and dropped: only the hash
// reaches the catalog write, and no message carries it.

#include <memory>
#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

enum class AccountStatement : std::uint8_t { CreateUser, AlterUser, DropUser, CreateRole, DropRole, Grant, Revoke };

// `database` may be null: the statement is read (and refused when
// malformed) and nothing is written.
QueryResult<void> execute_account_statement(AccountStatement statement, SqlSession& session,
                                            const core::Database* database, std::string_view text,
                                            std::string_view lowered, const RegisteredQuery& query);

}  // namespace rerazuder::query::commands
