#include "query/src/commands/maintenance.h"

#include <utility>

#include "core/include/maintenance/backup.h"
#include "query/src/commands/hooked_settle.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

QueryResult<std::string> vacuum_into_target(std::string_view text, std::string_view lowered, std::size_t length) {
    const std::string_view rest = clean(text.substr(length));
    if (clean(lowered.substr(length)).empty()) {
        return fail(QueryError::schema("VACUUM INTO requires a target directory path"));
    }
    if (rest.front() == '\'') {
        auto literal = parse_single_quoted_literal(rest);
        if (!literal) return fail(std::move(literal.error()));
        return std::string(*literal);
    }
    auto name = expect_identifier(rest);
    if (!name) return fail(std::move(name.error()));
    return std::string(*name);
}

QueryResult<RecordBatches> execute_vacuum_into(SqlSession& session, const core::Database& database,
                                               const std::string& target, const RegisteredQuery& query) {
    PublicationHookContext context(session, query);
    auto backed_up = core::backup_database(database, target, query.control->scope(), context.callback());
    const HookedOutcome outcome =
        backed_up ? HookedOutcome(backed_up->backup_epoch) : HookedOutcome(core::fail(backed_up.error()));
    if (auto settled = settle_hooked_operation(context, outcome, "backup published without a maintenance receipt");
        !settled) {
        return fail(std::move(settled.error()));
    }
    invalidate_session_caches(session);
    return RecordBatches{};
}

}  // namespace rerazuder::query::commands
