#pragma once

// The shape shared by CREATE/DROP POLICY and CREATE/DROP MASK: a copy of the
// security catalog read together with its version, changed, and handed back
// whole by one controlled catalog write that the engine refuses (Conflict
// "security policy changed during {statement}") when another change
// committed in between, so no concurrent policy or mask is lost. After the
// commit the table's provider is rebuilt and the session's caches cleared,
// so no later query of the session reads under the old rules.

#include <functional>
#include <string>
#include <string_view>

#include "core/include/database.h"
#include "core/include/security.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// Changes the copy: true to write it, false when there is nothing to write
// (the statement then succeeds untouched), or a refusal.
using SecurityEdit = std::function<QueryResult<bool>(core::SecurityCatalog&)>;

struct SecurityChange {
    // "CREATE POLICY", "DROP POLICY", "CREATE MASK", "DROP MASK".
    std::string statement;
    // The table whose provider follows the change.
    std::string table;
    SecurityEdit edit;
    // Runs between the copy and the write; tests commit a rival change here.
    std::function<void()> before_write = {};
};

QueryResult<void> change_security_catalog(SqlSession& session, const core::Database& database,
                                          const RegisteredQuery& query, const SecurityChange& change);

}  // namespace rerazuder::query::commands
