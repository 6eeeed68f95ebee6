#include "query/src/commands/hooked_settle.h"

#include <string>

#include "query/src/session/durable_write.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

bool PublicationHookContext::allow_publication() {
    if (auto entered = enter_commit_critical_observed(session_.observer, query_); !entered) {
        hook_error_ = std::move(entered.error());
        return false;
    }
    published_ = true;
    return true;
}

core::BackupPublicationCallback PublicationHookContext::callback() {
    return [this]() { return allow_publication(); };
}

QueryResult<bool> settle_hooked_operation(const PublicationHookContext& context, const HookedOutcome& outcome,
                                          std::optional<std::string_view> missing_epoch) {
    const RegisteredQuery& query = context.query();
    QueryControl& control = *query.control;
    // A refusing callback decides, whatever the engine made of it.
    if (context.hook_error()) return fail(*context.hook_error());
    if (!outcome) {
        if (context.published()) return fail(settle_durable_write(query, outcome.error()));
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return fail(QueryError::core(outcome.error()));
    }
    if (const std::optional<std::uint64_t>& epoch = *outcome) {
        control.record_statement_commit(control.status().statement_index, *epoch);
        if (auto left = control.leave_commit_critical(); !left) {
            return fail(commit_outcome_error(control, to_string(left.error())));
        }
        context.session().observer.notify(kEventCommitRecorded);
        return true;
    }
    if (!context.published()) return false;
    if (missing_epoch) return fail(settle_durable_write(query, core::Error::other(std::string(*missing_epoch))));
    if (auto left = control.leave_commit_critical(); !left) return fail(std::move(left.error()));
    return false;
}

}  // namespace rerazuder::query::commands
