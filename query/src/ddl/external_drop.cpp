/*
 * Drops an external table in a fixed order: prepare the module call, remove the table durably, run
 * the module's hook, then clear the session.
 */
#include "query/src/ddl/external_drop.h"

#include "core/include/ddl.h"
#include "query/src/modules/entry_points.h"
#include "query/src/router/external_dml.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::external {

QueryResult<void> drop_external_table_statement(SqlSession& session, const core::Database& database,
                                                const ExternalTableEntry& entry, const RegisteredQuery& query) {
    // Obtained before the write, so that a failure to set up the module call leaves the table in
    // place.
    auto call = statement_module_call(session, query);
    if (!call) return fail(std::move(call.error()));
    auto dropped = run_controlled_durable_write(session.observer, query, [&](const core::DurableWriteHook& fence) {
        return core::drop_external_table(database, entry.name, fence);
    });
    if (!dropped) return fail(std::move(dropped.error()));
    // The outcome is kept rather than returned at once, because the session cleanup below must run
    // even when the hook fails.
    QueryResult<void> hook = notify_external_table_drop(*call, entry);
    // Gone from the catalog whatever the hook said: nothing may read it.
    (void)session.executor->deregister_table(entry.name);
    invalidate_session_caches(session);
    return hook;
}

}  // namespace rerazuder::query::external
