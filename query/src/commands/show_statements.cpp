#include "query/src/commands/show_statements.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/include/maintenance/doctor.h"
#include "core/include/security/user_entry.h"
#include "core/include/database/catalog_access.h"
#include "query/src/commands/hooked_settle.h"
#include "query/src/commands/result_batches.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

QueryResult<RecordBatches> show_list(ShowList list, const core::Database& database) {
    std::vector<std::string> names;
    std::string_view column;
    switch (list) {
        case ShowList::Users:
            column = "username";
            for (core::UserEntry& user : core::users(database)) names.push_back(std::move(user.username));
            break;
        case ShowList::Roles:
            column = "role_name";
            for (core::RoleEntry& role : core::roles(database)) names.push_back(std::move(role.name));
            break;
        case ShowList::Tables:
            column = "table_name";
            names = core::catalog_entry_names(database);
            std::sort(names.begin(), names.end());
            break;
        case ShowList::Procedures:
            column = "procedure_name";
            for (core::ProcedureEntry& entry : core::catalog_snapshot(database).procedures) {
                names.push_back(std::move(entry.procedure.name));
            }
            std::sort(names.begin(), names.end());
            break;
    }
    return text_result_batch(column, std::move(names));
}

QueryResult<void> execute_notify(const core::Database* database, std::string_view text) {
    const std::string_view rest = clean(text.substr(7));
    std::string_view channel;
    std::optional<std::string> payload;
    if (const std::size_t comma = rest.find(','); comma != std::string_view::npos) {
        channel = unquote(rewrite::trim(rest.substr(0, comma)));
        payload = std::string(unquote_single(rewrite::trim(rest.substr(comma + 1))));
    } else {
        channel = unquote(rest);
    }
    if (channel.empty()) return fail(QueryError::schema("NOTIFY requires a channel name"));
    if (database != nullptr) database->notify(channel, std::move(payload));
    return {};
}

QueryResult<RecordBatches> execute_doctor(SqlSession& session, const core::Database& database,
                                          const RegisteredQuery& query) {
    PublicationHookContext context(session, query);
    auto doctored = core::doctor_database(database, query.control->scope(), context.callback());
    HookedOutcome outcome = doctored ? HookedOutcome(doctored->epoch) : HookedOutcome(core::fail(doctored.error()));
    if (auto settled = settle_hooked_operation(context, outcome, "DOCTOR published without a maintenance receipt");
        !settled) {
        return fail(std::move(settled.error()));
    }
    std::vector<std::string> ids;
    for (std::uint64_t id : doctored->quarantined) ids.push_back(std::to_string(id));
    invalidate_session_caches(session);
    return text_result_batch("quarantined_table_id", std::move(ids));
}

}  // namespace rerazuder::query::commands
