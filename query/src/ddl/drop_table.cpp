/*
 * Drops a table by name, choosing between an engine table and an external one. execute_drop_table
 * makes that choice and takes a checkpoint before either kind of drop; drop_table_durably does the
 * engine drop and can also be called directly, in which case it takes no checkpoint of its own.
 */
#include "query/src/ddl/drop_table.h"

#include <fmt/format.h>

#include "core/include/ddl/table_drop.h"
#include "core/include/database/table_lookup.h"
#include "query/src/ddl/table_registration.h"
#include "query/src/ddl/external_drop.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query::ddl {

QueryResult<void> execute_drop_table(SqlSession& session, const core::Database& database, const std::string& name,
                                     bool if_exists, const RegisteredQuery& query) {
    // An engine table takes precedence: external tables are searched only when this lookup yields
    // no id.
    if (!core::table_id_by_name(database.core(), name)) {
        auto external = external::find_external_table(database, name);
        if (!external) return fail(std::move(external.error()));
        if (*external) {
            if (auto checked = query.control->query_checkpoint(); !checked) return checked;
            return external::drop_external_table_statement(session, database, **external, query);
        }
        if (if_exists) return {};
        return fail(QueryError::schema(fmt::format("table {} not found", name)));
    }
    if (auto checked = query.control->query_checkpoint(); !checked) return checked;
    return drop_table_durably(session, database, name, query);
}

QueryResult<void> drop_table_durably(SqlSession& session, const core::Database& database, const std::string& name,
                                     const RegisteredQuery& query) {
    auto dropped = run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
        return core::drop_table(database, name, false, fence);
    });
    // A failed write returns here, with the session's provider and caches untouched. Past this
    // point the drop has succeeded, so the result of deregistering is ignored.
    if (!dropped) return fail(std::move(dropped.error()));
    (void)deregister_table_provider(session, name);
    invalidate_session_caches(session);
    return {};
}

}  // namespace rerazuder::query::ddl
