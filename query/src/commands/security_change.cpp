#include "query/src/commands/security_change.h"

#include <utility>

#include "query/src/commands/catalog_writes.h"
#include "query/src/providers/engine_table.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

QueryResult<void> change_security_catalog(SqlSession& session, const core::Database& database,
                                          const RegisteredQuery& query, const SecurityChange& change) {
    core::VersionedSecurityCatalog copy = core::versioned_security_catalog(database);
    auto changed = change.edit(copy.security);
    if (!changed) return fail(std::move(changed.error()));
    if (!*changed) return {};
    if (change.before_write) change.before_write();
    auto written = durable_write_security_catalog(
        CatalogWriteTarget{session, query, database}, std::move(copy.security),
        core::ExpectedSecurityVersion{.version = copy.version, .change = change.statement});
    if (!written) return written;
    // Committed: a failure to follow the change in the session says so.
    if (auto registered = providers::reregister_table_provider(session, change.table); !registered) {
        invalidate_session_caches(session);
        return fail(wrap_post_commit_error(*query.control, std::move(registered.error())));
    }
    invalidate_session_caches(session);
    return {};
}

}  // namespace rerazuder::query::commands
