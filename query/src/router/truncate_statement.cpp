#include "query/src/router/truncate_statement.h"

#include <fmt/format.h>

#include "core/include/reads/row_counts.h"
#include "core/include/security/authorization.h"
#include "core/include/security/read_security.h"
#include "core/include/values.h"
#include "query/src/router/external_dml.h"
#include "core/include/database/table_lookup.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/statement_router.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

QueryResult<void> execute_truncate(SqlSession& session, const WriteTarget& target, const sql::Truncate& statement,
                                   const RegisteredQuery& query) {
    const core::Database& database = *target.database;
    StatementOps ops;
    std::uint64_t affected = 0;
    for (std::size_t i = 0; i < statement.tables.size(); ++i) {
        if (auto checked = check_query_interrupt(session, query, i); !checked) return checked;
        auto name = object_name_to_table_name(statement.tables[i]);
        if (!name) return fail(std::move(name.error()));
        if (auto granted =
                core::authorize_principal(database, session.principal, core::Permission::delete_rows(*name));
            !granted) {
            return fail(QueryError::core(std::move(granted.error())));
        }
        auto external = external::external_write_target(session, *name);
        if (!external) return fail(std::move(external.error()));
        if (*external) return fail(external::external_truncate_refusal(**external));
        auto handle = core::table_handle(database, *name);
        if (!handle) {
            if (statement.if_exists) continue;
            return fail(QueryError::core(core::Error::not_found(fmt::format("table {} not found", *name))));
        }
        auto pin = core::begin_snapshot(database.core());
        if (!pin) return fail(QueryError::core(std::move(pin.error())));
        std::uint64_t rows = 0;
        {
            core::TableLockGuard guard = core::lock_table(*handle);
            auto counted = core::visible_row_count(guard.table(), pin->read_point());
            if (!counted) return fail(QueryError::core(std::move(counted.error())));
            rows = *counted;
        }
        ops.push_back(core::PendingSqlTruncate{*name, rows});
        affected = core::saturating_add_u64(affected, rows);
    }
    return finish_sql_write(session, target, ops, affected, std::nullopt, query);
}

}  // namespace rerazuder::query
