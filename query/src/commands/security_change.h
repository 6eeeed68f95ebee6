#pragma once

// The shape shared by CREATE/DROP POLICY and CREATE/DROP MASK: a copy of the
// security catalog read together with its version, changed, and handed back
// whole by one controlled catalog write that the engine refuses (Conflict
// "security policy changed during {statement}") when another change
// committed in between, so no concurrent policy or mask is lost. After the
// commit the table's provider is rebuilt and the session's caches cleared,
// so no later query of the session reads under the old rules.

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Policies and masks are named per table. Appends `entry` unless one of its
// table and name is there: "{kind} {name} already exists on {table}".
template <class Entry>
QueryResult<bool> add_named_entry(std::vector<Entry>& entries, const Entry& entry, std::string_view kind) {
    for (const Entry& existing : entries) {
        if (existing.table == entry.table && existing.name == entry.name) {
            return fail(QueryError::schema(std::string(kind) + " " + entry.name + " already exists on " + entry.table));
        }
    }
    entries.push_back(entry);
    return true;
}

// Removes every entry of `table` named `name`, the others keeping their
// order. None: false (nothing to write) with `if_exists`, else "{kind}
// {name} does not exist on {table}".
template <class Entry>
QueryResult<bool> remove_named_entry(std::vector<Entry>& entries, const std::string& table, const std::string& name,
                                     bool if_exists, std::string_view kind) {
    const auto kept = std::remove_if(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.table == table && entry.name == name;
    });
    if (kept == entries.end()) {
        if (if_exists) return false;
        return fail(QueryError::schema(std::string(kind) + " " + name + " does not exist on " + table));
    }
    entries.erase(kept, entries.end());
    return true;
}

QueryResult<void> change_security_catalog(SqlSession& session, const core::Database& database,
                                          const RegisteredQuery& query, const SecurityChange& change);

}  // namespace rerazuder::query::commands
