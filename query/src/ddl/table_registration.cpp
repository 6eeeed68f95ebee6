/*
 * Updates a session's executor and its table map together for one table, the executor first and
 * then the map under tables_mu.
 */
#include "query/src/ddl/table_registration.h"

#include <mutex>
#include "core/include/database/table_lookup.h"

namespace rerazuder::query::ddl {

QueryResult<void> register_table_provider(SqlSession& session, const core::Database& database,
                                          const std::string& name) {
    auto handle = core::table_handle(database, name);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    // A refusal returns before the map is touched, leaving its entry as it was.
    if (auto registered = session.executor->register_table(name, *handle); !registered) return registered;
    std::lock_guard lock(session.tables_mu);
    session.tables.insert_or_assign(name, std::move(*handle));
    return {};
}

QueryResult<void> deregister_table_provider(SqlSession& session, const std::string& name) {
    auto removed = session.executor->deregister_table(name);
    std::lock_guard lock(session.tables_mu);
    // Erased even when the executor refused.
    session.tables.erase(name);
    return removed;
}

}  // namespace rerazuder::query::ddl
