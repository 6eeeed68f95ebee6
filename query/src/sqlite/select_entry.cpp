/*
 * Runs one SELECT as a row of steps that can each fail, and the first error ends the run and goes
 * back unchanged. The plan made at the start feeds the rest: its read set is noted on the session
 * before any row is produced, and its statement runs only when the direct aggregate answer
 * declines. Both ways end in one batch list, checked against limits taken once, before either
 * runs.
 */
#include "query/src/sqlite/select_entry.h"

#include "query/src/providers/direct_dispatch_aggregate.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/result_collection.h"
#include "query/src/sqlite/sqlite_executor.h"

namespace rerazuder::query {

QueryResult<RecordBatches> run_select(SqlSession& session, std::string_view text, const RegisteredQuery& query) {
    if (!query.control->checkpoint_clear()) {
        if (auto checkpoint = query.control->query_checkpoint(); !checkpoint) {
            return fail(std::move(checkpoint.error()));
        }
    }
    auto planned = session.executor->plan_session_statement(session, text);
    if (!planned) return fail(std::move(planned.error()));
    // Success can still carry a null pointer, which the dereferences below could not take.
    if (!*planned) return fail(QueryError::invalid_query_state("SQL executor planned nothing"));
    // PREPARE and DEALLOCATE come back without a plan, so they have no reads to note.
    if ((*planned)->plan()) {
        std::vector<std::string> reads;
        for (const translate::ReadEntry& entry : (*planned)->plan()->translation().read_set) {
            if (entry.kind == binder::RelationKind::EngineTable) reads.push_back(entry.name);
        }
        note_plan_reads(session, reads);
    }
    const SqlLimits limits = current_sql_limits();
    auto answered = providers::direct_dispatch_aggregate(session, **planned, *query.control);
    if (!answered) return fail(std::move(answered.error()));
    // An empty optional is no error: it means the statement still has to be executed.
    auto batches = *answered ? QueryResult<RecordBatches>(std::move(**answered))
                             : session.executor->execute(**planned, query, limits);
    if (!batches) return fail(std::move(batches.error()));
    if (auto checked = check_collected_limits(*batches, query, limits); !checked) return fail(std::move(checked.error()));
    return batches;
}

}  // namespace rerazuder::query
