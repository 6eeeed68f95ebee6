/*
 * Takes a registered SQL text through the session's gate, runs it in the pipeline and settles its
 * query whichever way it ends. execute_registered_statement leaves a successful query open and
 * hands its guard and permit on with the batches, while execute_nested_sql settles everything
 * before it returns. StatementThread holds either a thread already started or a statement still
 * waiting. Joining a waiting statement runs it on the caller's stack if there is room, else on
 * another thread; destroying it still has it run, with the outcome dropped. Whoever leaves a path
 * early must both finish the query and return the permit, if it holds one.
 */
#include "query/src/session/statement_execution.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "query/src/rewrite/function_rewrite.h"
#include "query/src/rewrite/normalize.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

namespace {

// A cancelled race whose checkpoint finds nothing breaks the protocol.
[[noreturn]] void invariant_failure(const char* what) {
    std::fprintf(stderr, "internal invariant failure: %s\n", what);
    std::terminate();
}

struct Admitted {
    GatePermit permit;
};

// Steps shared by both entries: text, guard, event 2, gate race, Queued to
// Planning, event 4, Planning to Executing. On failure the query is
// finished and the permit returned.
QueryResult<void> admit(SqlSession& session, std::string_view text, const RegisteredQuery& query,
                        RegisteredQueryGuard& guard, GatePermit& permit) {
    QueryControl& control = *query.control;
    // A text recorded earlier stays; this one only fills the gap.
    if (!control.statement_text_recorded()) control.record_statement_text(text);
    session.observer.notify(kEventGateWait);
    GateAcquisition acquired = session.execution_gate->acquire(control);
    switch (acquired.end) {
        case GateAcquisition::End::Cancelled: {
            // The gate reports only that the cancel won the race; the checkpoint supplies the
            // error the caller sees.
            auto checked = control.query_checkpoint();
            if (checked) invariant_failure("gate race cancelled without cancellation");
            guard.finish_failed();
            return fail(std::move(checked.error()));
        }
        case GateAcquisition::End::Closed:
            guard.finish_failed();
            return fail(QueryError::invalid_query_state("session execution gate closed"));
        case GateAcquisition::End::Refused:
            guard.finish_failed();
            return fail(QueryError::invalid_query_state(std::move(acquired.refusal)));
        case GateAcquisition::End::Permit: break;
    }
    permit = std::move(acquired.permit);
    // From here the gate is held, so a failure has to return the permit as well as finish the
    // query. The cases above never received a permit.
    const auto state_failed = [&](QueryError error) -> QueryResult<void> {
        permit.release();
        guard.finish_failed();
        return fail(std::move(error));
    };
    // Runs under the permit because the matched shapes belong to the gate's holder, and before the
    // text is run, so that its plan is made against the current tables.
    if (auto matched = match_catalog_tables(session); !matched) return state_failed(std::move(matched.error()));
    if (session.observer.may_notify()) {
        if (auto moved = control.transition(QueryState::Queued, QueryState::Planning); !moved) {
            return state_failed(std::move(moved.error()));
        }
        session.observer.notify(kEventPlanning);
        if (auto moved = control.transition(QueryState::Planning, QueryState::Executing); !moved) {
            return state_failed(std::move(moved.error()));
        }
    } else if (auto moved = control.transition(QueryState::Queued, QueryState::Executing); !moved) {
        // Nothing happens between the two steps that anyone could see, so
        // they are one: Planning's bucket gets no time and a cancel meets
        // Queued or Executing, as it could before.
        return state_failed(std::move(moved.error()));
    }
    control.set_statement_index(0);
    return {};
}

// After the text failed: the query is finished before the permit returns.
QueryError finish_after_failure(QueryError error, RegisteredQueryGuard& guard, GatePermit& permit) {
    // Only an exceeded result limit has an ending of its own; every other kind of error counts as
    // a failure.
    if (error.is(QueryError::Kind::ResultLimitExceeded)) {
        guard.finish_result_limit();
    } else {
        guard.finish_failed();
    }
    permit.release();
    return error;
}

}  // namespace

QueryResult<std::shared_ptr<PlannedQuery>> run_with_cancellation(SqlSession& session, std::string_view text,
                                                                 const RegisteredQuery& query) {
    // A query cancelled while its text was being rewritten stops here and is never planned.
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return session.executor->plan_session_statement(session, text);
}

QueryResult<RecordBatches> run_prepared_text(SqlSession& session, std::string_view text, const RegisteredQuery& query,
                                             SqlLimits limits) {
    // Views are inlined first so that both rewrites below also cover the views' own text; run
    // earlier, they would miss it.
    auto viewed = session.views.inline_views(text);
    if (!viewed) return fail(std::move(viewed.error()));
    const std::string working = rewrite::normalize_sql_text(rewrite::rewrite_scalar_min_max(*viewed));
    auto planned = run_with_cancellation(session, working, query);
    if (!planned) return fail(std::move(planned.error()));
    // A plan that is null without an error becomes an error here, as the next line dereferences
    // it.
    if (!*planned) return fail(QueryError::invalid_query_state("SQL executor planned nothing"));
    return session.executor->execute(**planned, query, limits);
}

QueryResult<RecordBatches> run_in_task_local_scope(SqlLimits limits, RegisteredQuery scope_query,
                                                   const std::function<QueryResult<RecordBatches>()>& work) {
    TaskLocalScope scope(limits, std::move(scope_query));
    // The scope is still in force while the work runs and its result is made; it ends only as this
    // function returns.
    return work();
}

QueryResult<FinishedSqlStatement> execute_registered_statement(const std::shared_ptr<SqlSession>& session,
                                                                std::string_view text, RegisteredQuery query) {
    const SqlLimits limits = default_sql_limits();
    // The guard holds the statement's one registration; everything up to
    // its finishing reads that one, so nothing is copied.
    RegisteredQueryGuard guard(std::move(query));
    // Refers into the guard, so it must not be used once the guard is moved into the finished
    // statement at the end.
    const RegisteredQuery& registered = *guard.held();
    GatePermit permit;
    if (auto admitted = admit(*session, text, registered, guard, permit); !admitted) {
        return fail(std::move(admitted.error()));
    }

    QueryControl& control = *registered.control;
    // The lambda bounds the task-local scope: the limits and the current query are gone again
    // before the statement is finished or handed on.
    auto batches = [&] {
        TaskLocalScope scope(limits, &registered);
        return session->pipeline->run_sql_text(*session, text, registered);
    }();
    if (!batches) return fail(finish_after_failure(std::move(batches.error()), guard, permit));
    control.mark_current_statement_completed();
    // A query that cannot enter serializing is failed here and its batches are dropped, although
    // the text itself ran through.
    if (auto serializing = control.enter_serializing(); !serializing) {
        permit.release();
        guard.finish_failed();
        return fail(std::move(serializing.error()));
    }
    // Nothing is finished or released on success: the query stays registered and the gate stays
    // held for as long as the result keeps the guard and the permit.
    return FinishedSqlStatement(std::move(*batches), std::move(guard), std::move(permit));
}

QueryResult<RecordBatches> execute_nested_sql(const std::shared_ptr<SqlSession>& session, std::string_view text) {
    // A statement already running on this thread lends its registration and its turn at the gate.
    // Asking the gate again could leave the nested text waiting for a permit that its own outer
    // statement holds.
    if (auto current = current_registered_query()) {
        return session->pipeline->run_sql_text(*session, text, *current);
    }
    // With no statement running, the text is registered and admitted like any other, then
    // completed here.
    auto registered = register_query(*session->registry, session->observer, QueryRegistration{});
    if (!registered) return fail(std::move(registered.error()));
    const RegisteredQuery& query = *registered;
    RegisteredQueryGuard guard(query);
    GatePermit permit;
    if (auto admitted = admit(*session, text, query, guard, permit); !admitted) return fail(std::move(admitted.error()));

    auto batches = run_in_task_local_scope(default_sql_limits(), query,
                                           [&] { return session->pipeline->run_sql_text(*session, text, query); });
    if (!batches) return fail(finish_after_failure(std::move(batches.error()), guard, permit));
    query.control->mark_current_statement_completed();
    auto completed = guard.complete();
    // The permit goes back whether or not completing worked. A failed completion replaces the
    // batches with its error.
    permit.release();
    if (!completed) return fail(std::move(completed.error()));
    return batches;
}

namespace {

using StatementRun = SqlThread<QueryResult<FinishedSqlStatement>>;

// A statement's run as a thread's body; the session goes before the
// outcome is handed over.
auto statement_body(std::shared_ptr<SqlSession> session, std::string text, RegisteredQuery query) {
    // The body moves its registration out when it runs, so it is good for one run only.
    return [session = std::move(session), text = std::move(text), registered = std::move(query)]() mutable {
        auto outcome = execute_registered_statement(session, text, std::move(registered));
        session.reset();
        return outcome;
    };
}

// A waiting statement's run on the calling thread, as a statement thread
// runs it.
struct RunHere {
    std::shared_ptr<SqlSession> session;
    std::string text;
    RegisteredQuery query;
    // Stays empty until the run has returned, so a run that broke off can be told from one that
    // ended with an error.
    std::optional<QueryResult<FinishedSqlStatement>> outcome;

    // `context` must point to a RunHere that lives until the call returns; both callers keep
    // theirs on the stack.
    static void run(void* context) {
        auto& here = *static_cast<RunHere*>(context);
        auto outcome = execute_registered_statement(here.session, here.text, std::move(here.query));
        here.session.reset();
        here.outcome.emplace(std::move(outcome));
    }
};

}  // namespace

// The exchange leaves the source with nothing. A plainly moved optional would still count as
// filled, and the source's destructor would then try to run a statement whose fields are gone.
StatementThread::StatementThread(StatementThread&& other) noexcept
    : thread_(std::exchange(other.thread_, std::nullopt)), waiting_(std::exchange(other.waiting_, std::nullopt)) {}

StatementThread& StatementThread::operator=(StatementThread&& other) noexcept {
    if (this != &other) {
        StatementThread replaced(std::move(*this));  // let go as an unjoined statement is
        thread_ = std::exchange(other.thread_, std::nullopt);
        waiting_ = std::exchange(other.waiting_, std::nullopt);
    }
    return *this;
}

// A statement nobody joined is still run, on a thread of its own or on this one, so its query does
// not stay registered without an end. Without a waiting statement there is nothing to hand on.
StatementThread::~StatementThread() {
    if (!waiting_) return;
    std::optional<QueryResult<FinishedSqlStatement>> dropped;
    hand_on(ThreadStart::Anywhere, dropped);
}

// Needs a waiting statement. Gives back the thread that took it; when no thread could be had, the
// statement runs right here, the result is nullopt and `ran_here` holds the outcome, or stays
// empty if the run broke off.
std::optional<StatementRun> StatementThread::hand_on(ThreadStart where,
                                                    std::optional<QueryResult<FinishedSqlStatement>>& ran_here) {
    // Taken out and cleared before anything is started, so that neither a later join nor the
    // destructor runs the same statement twice.
    Waiting waiting = std::move(*waiting_);
    waiting_.reset();
    const QueryId id = waiting.query.control->query_id();
    // The body receives copies of the session, the text and the query, because the originals are
    // needed below if the thread is refused.
    auto spawned = spawn_sql_thread<QueryResult<FinishedSqlStatement>>(
        id, statement_body(waiting.session, waiting.text, waiting.query), where);
    if (spawned) return std::move(*spawned);
    // Nothing else would ever run it.
    RunHere here{std::move(waiting.session), std::move(waiting.text), std::move(waiting.query), std::nullopt};
    if (run_under_statement_names(id, &RunHere::run, &here, std::chrono::steady_clock::now()) && here.outcome) {
        ran_here.emplace(std::move(*here.outcome));
    }
    return std::nullopt;
}

// Good for one call. The outer error means the run broke off without an outcome; a statement that
// failed in the ordinary way comes back as the inner result.
tl::expected<QueryResult<FinishedSqlStatement>, std::string> StatementThread::join() {
    // Running here saves a thread, but only with enough stack left, as nested statements would
    // otherwise pile up on one stack.
    if (waiting_ && stack_has_statement_room()) {
        RunHere here{std::move(waiting_->session), std::move(waiting_->text), std::move(waiting_->query), std::nullopt};
        waiting_.reset();
        // Read from `here`, since the waiting statement has just been emptied.
        const QueryId id = here.query.control->query_id();
        // The run counts from the registration's reading, which spares a
        // clock read: a statement waits for its joiner only when its caller
        // joins it at once, moments after registering it.
        const auto began = here.query.control->steady_registered_at();
        if (!run_under_statement_names(id, &RunHere::run, &here, began ? *began : std::chrono::steady_clock::now()) ||
            !here.outcome) {
            return tl::unexpected<std::string>(std::string(kWorkerPanicked));
        }
        return std::move(*here.outcome);
    }
    // Too little stack is left, so the statement goes to another thread. If that was refused, it
    // has already run here and its outcome is returned without a join.
    if (waiting_) {
        std::optional<QueryResult<FinishedSqlStatement>> ran_here;
        auto handed = hand_on(ThreadStart::BesideCaller, ran_here);
        if (!handed) {
            if (!ran_here) return tl::unexpected<std::string>(std::string(kWorkerPanicked));
            return std::move(*ran_here);
        }
        thread_.emplace(std::move(*handed));
    }
    // A second join finds neither a waiting statement nor a thread, and ends the process.
    if (!thread_) invariant_failure("statement thread joined once");
    StatementRun thread = std::move(*thread_);
    thread_.reset();
    name_sql_thread_before_waiting();  // a statement joining a nested one
    return thread.join();
}

core::Result<void> spawn_sql_statement_thread(std::optional<StatementThread>& into, std::shared_ptr<SqlSession> session,
                                              std::string text, RegisteredQueryGuard guard, ThreadStart where) {
    // An earlier statement in `into` is let go first; if it was still waiting, its destructor has
    // it run before the new one is set up.
    into.reset();
    // Taking the query empties the guard, so the guard's end no longer finishes it. A guard that
    // was already empty ends the process.
    auto query = guard.take();
    if (!query) invariant_failure("registered query guard consumed");
    // Nothing is started and nothing can be refused here: the statement waits until it is joined
    // or destroyed.
    if (where == ThreadStart::OnJoiner) {
        into.emplace(StatementThread::Made{},
                     StatementThread::Waiting{std::move(session), std::move(text), std::move(*query)});
        return {};
    }
    const QueryId id = query->control->query_id();
    // The body holds a clone of the query (clones are free); only when the
    // thread is refused, and the body never runs, is the query finished here.
    auto spawned = spawn_sql_thread<QueryResult<FinishedSqlStatement>>(
        id, statement_body(std::move(session), std::move(text), *query), where);
    if (!spawned) {
        // This guard exists only to finish the refused query as it goes out of scope.
        RegisteredQueryGuard dropped(std::move(*query));
        return core::fail(std::move(spawned.error()));
    }
    into.emplace(StatementThread::Made{}, std::move(*spawned));
    return {};
}

core::Result<StatementThread> spawn_sql_statement_thread(std::shared_ptr<SqlSession> session, std::string text,
                                                         RegisteredQueryGuard guard, ThreadStart where) {
    std::optional<StatementThread> made;
    if (auto spawned = spawn_sql_statement_thread(made, std::move(session), std::move(text), std::move(guard), where);
        !spawned) {
        return core::fail(std::move(spawned.error()));
    }
    // `made` is filled whenever the call above succeeded, so it needs no test.
    return std::move(*made);
}

}  // namespace rerazuder::query
