/*
 * Drives single statements from registration to their end on a SessionFixture and checks the
 * query's state, its timings and the execution gate along the way. A test puts a lambda in the
 * pipeline's body, registers a query with f.add(), then either runs it on the calling thread with
 * execute_registered_statement or hands it to spawn_sql_statement_thread and joins. A successful
 * run comes back in Serializing with the gate still held, and the caller must complete or fail it
 * before another statement can run. A failed, cancelled or throwing run returns no finished
 * statement, so it has to free the gate by itself. The last tests look at nested SQL and at which
 * side wins when a cancellation meets ready work.
 */
#include "query/src/session/statement_execution.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/include/hashing.h"
#include "query/src/runtime/batch_race.h"
#include "query/src/runtime/fifo_gate.h"
#include "query/tests/support/session_doubles.h"

namespace rerazuder::query {
namespace {

using namespace std::chrono_literals;
using test::SessionFixture;

// Keeps the events in order of arrival and lets a test act in the middle of a run. The hook runs
// inside notify, on the notifying thread, so whatever it does has taken effect before the
// statement goes on.
class RecordingObserver final : public core::SqlExecutionObserver {
public:
    void notify(std::uint8_t event) override {
        events.push_back(event);
        if (on_event) on_event(event);
    }
    std::vector<std::uint8_t> events;
    std::function<void(std::uint8_t)> on_event;
};

// Reads the state through the registry and not from the control, so it shows what a listing would.
// The lookup still finds a query after its end, which is how the tests can read Completed, Failed
// and Cancelled here.
std::optional<QueryStatus> status_of(SessionFixture& f, const RegisteredQuery& query) {
    return f.session->registry->lookup_query_status(query.control->query_id());
}

TEST(StatementExecution, ASuccessfulStatementHoldsTheGateUntilConsumed) {
    SessionFixture f;
    auto observer = std::make_shared<RecordingObserver>();
    f.session->observer.install(observer);
    // Filled inside the body and compared after it, because the current query is visible only
    // while the statement runs. Once execution returns, current_registered_query() must be empty
    // again on this thread.
    std::optional<RegisteredQuery> seen_inside;
    f.pipeline->body = [&](SqlSession&, std::string_view, const RegisteredQuery& q) -> QueryResult<RecordBatches> {
        seen_inside = current_registered_query().value();
        EXPECT_EQ(current_sql_limits(), default_sql_limits());
        EXPECT_EQ(current_sql_limits(), (SqlLimits{1'000'000, 67'108'864}));
        // The body plays a batch of three by setting the zero-based index of the last statement.
        // On success the count becomes index plus one, so 2 here gives the 3 completed statements
        // checked below.
        q.control->set_statement_index(2);
        return RecordBatches{};
    };
    auto query = f.add();
    auto finished = execute_registered_statement(f.session, "select 1; select 2; select 3", query);
    ASSERT_TRUE(finished);
    EXPECT_EQ(seen_inside->control, query.control);
    EXPECT_FALSE(current_registered_query());
    EXPECT_EQ(observer->events, (std::vector<std::uint8_t>{0, 2, 4}));
    auto status = status_of(f, query);
    EXPECT_EQ(status->state, QueryState::Serializing);
    EXPECT_EQ(status->completed_statements, 3u);
    EXPECT_EQ(status->operation, "SELECT");
    // A finished statement whose batches nobody has consumed keeps the permit. Freeing it on
    // return would let the next statement start while this result is still being read.
    EXPECT_FALSE(f.session->execution_gate->permit_available());
    // The state is moved first and the gate is given back by complete_registered_query, so the two
    // steps are checked apart. Completing straight from Serializing also ends in Completed, as the
    // test of thread names shows.
    ASSERT_TRUE(finished->control()->transition(QueryState::Serializing, QueryState::Completed));
    EXPECT_TRUE(finished->complete_registered_query());
    EXPECT_TRUE(f.session->execution_gate->permit_available());
    EXPECT_EQ(status_of(f, query)->state, QueryState::Completed);
}

// With no finished statement returned, the caller has nothing through which it could free the
// gate. Execution must therefore record the final state and error code and release the permit
// before it returns the error.
TEST(StatementExecution, FailuresFinishTheQueryAndFreeTheGate) {
    struct Case {
        const char* name;
        std::function<QueryResult<RecordBatches>(const RegisteredQuery&)> body;
        QueryState state;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"engine error", [](auto&) { return fail(QueryError::query_engine("no such table")); }, QueryState::Failed,
         "QUERY_FAILED"},
        {"result limit",
         [](const RegisteredQuery& q) { return fail(QueryError::of(ResultLimitExceeded{{q.control->query_id(), {}, 0, 0, "rows"}})); },
         QueryState::Failed, "RESULT_LIMIT_EXCEEDED"},
        {"cancelled while running",
         [](const RegisteredQuery& q) -> QueryResult<RecordBatches> {
             // The request does not interrupt the body, which goes on and returns success. The
             // query turns Cancelled only when execution tries to move on to Serializing, and the
             // ready batches are dropped.
             q.control->request_cancel(core::CancellationReason::ClientRequest);
             return RecordBatches{};  // the work was ready: enter_serializing notices
         },
         QueryState::Cancelled, "QUERY_CANCELLED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps a permit or a query left over by one case from deciding the
        // outcome of the next.
        SessionFixture f;
        f.pipeline->body = [&](SqlSession&, std::string_view, const RegisteredQuery& q) { return c.body(q); };
        auto query = f.add();
        auto finished = execute_registered_statement(f.session, "select 1", query);
        ASSERT_FALSE(finished);
        EXPECT_EQ(status_of(f, query)->state, c.state);
        EXPECT_EQ(status_of(f, query)->terminal_error->code, c.code);
        EXPECT_TRUE(f.session->execution_gate->permit_available());
    }
}

TEST(StatementExecution, ACancellationBeforeTheGateEndsTheQueryBeforePlanning) {
    SessionFixture f;
    auto observer = std::make_shared<RecordingObserver>();
    // Optional because the hook has to capture the query before it is registered. The hook tests
    // the event number first, so an event sent during registration does not touch the empty
    // optional; event 2 comes once execution has begun.
    std::optional<RegisteredQuery> query;
    observer->on_event = [&](std::uint8_t event) {
        if (event == 2) query->control->request_cancel(core::CancellationReason::ClientRequest);
    };
    f.session->observer.install(observer);
    bool ran = false;
    f.pipeline->body = [&](SqlSession&, std::string_view, const RegisteredQuery&) -> QueryResult<RecordBatches> {
        ran = true;
        return RecordBatches{};
    };
    query = f.add();
    auto finished = execute_registered_statement(f.session, "select 1", *query);
    ASSERT_FALSE(finished);
    EXPECT_TRUE(finished.error().is(QueryError::Kind::QueryCancelled));
    // Together with the QueryCancelled error this fixes the point of the stop: event 2 is sent
    // before the body, and the request made in it is noticed before the pipeline is called.
    EXPECT_FALSE(ran);
    EXPECT_EQ(status_of(f, *query)->state, QueryState::Cancelled);
    EXPECT_EQ(status_of(f, *query)->terminal_error->code, "QUERY_CANCELLED");
    EXPECT_EQ(status_of(f, *query)->times.planning, 0ns);
    EXPECT_TRUE(f.session->execution_gate->permit_available());
}

// The clock moves by 3 ms before execution, 5 ms inside the body and 2 ms after it. The three
// spans differ, so time booked to the wrong phase shows up as a wrong number and not as a lucky
// match.
TEST(StatementExecution, WithOrWithoutAnObserverTheWaitIsQueuedAndTheRunIsExecution) {
    for (const bool observed : {true, false}) {
        SCOPED_TRACE(observed ? "observed" : "unobserved");
        SessionFixture f;
        // Created in both rounds but installed only in the observed one. In the other round its
        // list must stay empty while states and times come out the same, so the bookkeeping cannot
        // depend on events being sent.
        auto observer = std::make_shared<RecordingObserver>();
        if (observed) f.session->observer.install(observer);
        std::optional<QueryState> inside;
        f.pipeline->body = [&](SqlSession&, std::string_view, const RegisteredQuery& q) -> QueryResult<RecordBatches> {
            inside = q.control->state();
            f.clock->advance(5ms);
            return RecordBatches{};
        };
        auto query = f.add();
        // Must come after f.add(): queued time starts at registration, so these 3 ms are counted
        // although execution has not been called yet.
        f.clock->advance(3ms);
        auto finished = execute_registered_statement(f.session, "select 1", query);
        ASSERT_TRUE(finished);
        EXPECT_EQ(inside, QueryState::Executing);
        f.clock->advance(2ms);
        // Taken while the result is still unconsumed. The 2 ms of serialization are the running
        // time of a phase that has not ended, so the status has to add the open span up to the
        // current clock.
        const auto status = status_of(f, query);
        EXPECT_EQ(status->state, QueryState::Serializing);
        EXPECT_EQ(status->times.queued, 3ms);
        EXPECT_EQ(status->times.planning, 0ns);
        EXPECT_EQ(status->times.execution, 5ms);
        EXPECT_EQ(status->times.serialization, 2ms);
        EXPECT_EQ(observer->events, observed ? (std::vector<std::uint8_t>{0, 2, 4}) : std::vector<std::uint8_t>{});
    }
}

// While a statement waits at the gate its text is already in the listing
// (operation and fingerprint), and it runs once the holder gives back.
TEST(StatementExecution, AStatementParkedAtTheGateIsListedWithItsText) {
    SessionFixture f;
    bool ran = false;
    f.pipeline->body = [&](SqlSession&, std::string_view, const RegisteredQuery&) -> QueryResult<RecordBatches> {
        ran = true;
        return RecordBatches{};
    };
    auto holder = f.add();
    // Takes the permit directly for a query that never runs a statement. This blocks the gate for
    // as long as the test wants, without a body that would have to be held up.
    GateAcquisition held = f.session->execution_gate->acquire(*holder.control);
    ASSERT_EQ(held.end, GateAcquisition::End::Permit);
    // The two leading blanks and the lower case are deliberate: the operation is listed as UPDATE,
    // trimmed and in capitals, while the fingerprint is the SHA-256 of the text's bytes exactly as
    // given, blanks included.
    const std::string text = "  update t SET a = 1";
    auto query = f.add();
    std::optional<QueryResult<FinishedSqlStatement>> finished;
    // Execution blocks at the gate, so it needs a thread of its own. The loop after it waits until
    // the gate counts one waiter; reading the status earlier could find the statement before its
    // text was noted.
    std::thread runner([&] { finished.emplace(execute_registered_statement(f.session, text, query)); });
    while (f.session->execution_gate->waiting() != 1) std::this_thread::yield();
    const auto waiting = status_of(f, query);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->state, QueryState::Queued);
    EXPECT_EQ(waiting->operation, "UPDATE");
    EXPECT_EQ(waiting->statement_fingerprint,
              platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    // A plain bool is enough: it is read here while the runner is parked, and again only after the
    // join.
    EXPECT_FALSE(ran);
    held.permit.release();
    runner.join();
    ASSERT_TRUE(finished && *finished);
    EXPECT_TRUE(ran);
    EXPECT_EQ(status_of(f, query)->state, QueryState::Serializing);
}

TEST(StatementExecution, ACancelWhileQueuedWithoutAnObserverEndsTheQueryBeforeItsBody) {
    SessionFixture f;
    bool ran = false;
    f.pipeline->body = [&](SqlSession&, std::string_view, const RegisteredQuery&) -> QueryResult<RecordBatches> {
        ran = true;
        return RecordBatches{};
    };
    auto query = f.add();
    // Cancelled before execution is even called, and with no observer installed. The stop must
    // therefore come from execution's own check and not from anything tied to sending events.
    ASSERT_EQ(query.control->request_cancel(core::CancellationReason::ClientRequest), CancelOutcome::Accepted);
    auto finished = execute_registered_statement(f.session, "select 1", query);
    ASSERT_FALSE(finished);
    EXPECT_TRUE(finished.error().is(QueryError::Kind::QueryCancelled));
    EXPECT_FALSE(ran);
    const auto status = status_of(f, query);
    EXPECT_EQ(status->state, QueryState::Cancelled);
    // Records where the query stood when the cancel arrived. It keeps saying Queued after the
    // state itself has moved on to Cancelled.
    EXPECT_EQ(status->cancel_requested_in_state, static_cast<std::uint8_t>(QueryState::Queued));
    EXPECT_TRUE(f.session->execution_gate->permit_available());
}

TEST(StatementExecution, ADeadlineWhileQueuedEndsTheQueryWithItsWholeWaitQueued) {
    SessionFixture f;
    auto holder = f.add();
    GateAcquisition held = f.session->execution_gate->acquire(*holder.control);
    ASSERT_EQ(held.end, GateAcquisition::End::Permit);
    // The 5 s timeout runs on the fixture's clock, so moving that clock by 6 s passes the deadline
    // without any real waiting.
    auto query = f.add(QueryRegistration{.timeout = 5s});
    std::optional<QueryResult<FinishedSqlStatement>> outcome;
    std::thread runner([&] { outcome.emplace(execute_registered_statement(f.session, "select 1", query)); });
    while (f.session->execution_gate->waiting() != 1) std::this_thread::yield();
    // Only after the gate reports a waiter. Moved earlier, the clock could pass the deadline
    // before the statement queues, and the wake-up of a parked waiter would go untested.
    f.clock->advance(6s);
    runner.join();
    // The holder has not released its permit, so the join can only return because the passed
    // deadline woke the waiter.
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_TRUE(outcome->error().is(QueryError::Kind::DeadlineExceeded));
    auto status = status_of(f, query);
    EXPECT_EQ(status->state, QueryState::Cancelled);
    EXPECT_EQ(status->terminal_error->code, "DEADLINE_EXCEEDED");
    // The queued time covers the whole 6 s and is not cut at the 5 s limit, because the query was
    // still queued when it ended.
    EXPECT_GE(status->times.queued, 6s);
    EXPECT_FALSE(f.session->execution_gate->permit_available());  // the holder is undisturbed
}

// The gate stays held until the first result is consumed, and the thread that must consume it is
// the one asking to run again. Waiting would never end, so the second statement is refused with
// both query ids in the message.
TEST(StatementExecution, ASecondStatementFromTheSubmittersThreadFailsInsteadOfHanging) {
    SessionFixture f;
    auto first = f.add();
    auto started = spawn_sql_statement_thread(f.session, "select 1", RegisteredQueryGuard(first));
    ASSERT_TRUE(started);
    // The outer value says that the thread finished without a panic, the inner one is the
    // statement's own result. Keeping it unconsumed is what holds the gate for the rest of the
    // test.
    auto held = started->join();  // the result is not consumed yet
    ASSERT_TRUE(held && *held);
    auto second = f.add();
    auto refused = execute_registered_statement(f.session, "select 2", second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "invalid query state: query " + query_id_to_string(second.control->query_id()) +
                                              " would wait for query " + query_id_to_string(first.control->query_id()) +
                                              ", whose result this thread has not taken");
    // A statement of another client thread waits, and runs once the result is taken.
    std::optional<RegisteredQuery> third;
    // Registered on another thread so that its submitter differs from the first query's; only the
    // submitter with an untaken result is refused. The immediate join makes sure that the query is
    // set before the runner reads it.
    std::thread([&] { third = f.add(); }).join();
    std::atomic<bool> done{false};
    std::thread runner([&] {
        auto ran = execute_registered_statement(f.session, "select 3", *third);
        EXPECT_TRUE(ran);
        done = true;
    });
    while (f.session->execution_gate->waiting() != 1) std::this_thread::yield();
    EXPECT_EQ(status_of(f, *third)->state, QueryState::Queued);
    EXPECT_FALSE(done);
    // Giving the result up as failed counts as taking it too: it frees the gate, and the parked
    // third statement runs.
    held->value().finish_failed();
    runner.join();
    EXPECT_TRUE(done);
}

// An exception that leaves a std::thread's function would end the process, so the statement thread
// has to catch it. It reaches the joiner as the outer error, while the query is marked Failed and
// the gate is freed.
TEST(StatementExecution, AThrowingStatementIsAPanicNotAProcessEnd) {
    SessionFixture f;
    f.pipeline->body = [](SqlSession&, std::string_view, const RegisteredQuery&) -> QueryResult<RecordBatches> {
        throw std::runtime_error("bug");
    };
    auto query = f.add();
    auto thread = spawn_sql_statement_thread(f.session, "select 1", RegisteredQueryGuard(query));
    ASSERT_TRUE(thread);
    auto outcome = thread->join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "SQL worker panicked");
    EXPECT_EQ(status_of(f, query)->state, QueryState::Failed);
    EXPECT_TRUE(f.session->execution_gate->permit_available());
}

// Wherever a statement starts (a kept thread, one beside its caller, or its
// joiner's own thread), its run sees its own thread names, a throw is a
// panic that fails the query, and the joiner has no statement names after.
TEST(StatementExecution, AStatementRunsUnderItsNamesWhereverItStarts) {
    struct Case {
        ThreadStart where;
        bool throws;
    };
    for (const Case c : {Case{ThreadStart::Anywhere, false}, Case{ThreadStart::BesideCaller, false},
                         Case{ThreadStart::OnJoiner, false}, Case{ThreadStart::OnJoiner, true}}) {
        // Makes one number out of both fields. The two OnJoiner cases differ by one, the throwing
        // one being the higher, so a failure message tells them apart.
        SCOPED_TRACE(static_cast<int>(c.where) * 2 + (c.throws ? 1 : 0));
        SessionFixture f;
        std::optional<std::string> seen_name;
        std::thread::id seen_thread;
        f.pipeline->body = [&](SqlSession&, std::string_view, const RegisteredQuery&) -> QueryResult<RecordBatches> {
            seen_name = current_sql_thread_name();
            seen_thread = std::this_thread::get_id();
            // Thrown only after name and thread are recorded, so the checks on them hold for the
            // panicking case as well.
            if (c.throws) throw std::runtime_error("bug");
            return RecordBatches{};
        };
        auto query = f.add();
        auto thread = spawn_sql_statement_thread(f.session, "select 1", RegisteredQueryGuard(query), c.where);
        ASSERT_TRUE(thread);
        auto outcome = thread->join();
        EXPECT_EQ(seen_name, sql_thread_full_name(query.control->query_id()));
        // When the statement ran on this very thread, its name was set here for the duration. It
        // must be gone after the join, whichever way the body ended.
        EXPECT_FALSE(current_sql_thread_name());
        // The joiner runs the statement itself only if its stack has enough room left. With less
        // room the thread is left open, so the test does not insist on the same thread.
        if (c.where == ThreadStart::OnJoiner && stack_has_statement_room()) {
            EXPECT_EQ(seen_thread, std::this_thread::get_id());
        }
        if (c.throws) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), "SQL worker panicked");
            EXPECT_EQ(status_of(f, query)->state, QueryState::Failed);
        } else {
            ASSERT_TRUE(outcome && *outcome);
            EXPECT_EQ(status_of(f, query)->state, QueryState::Serializing);
            ASSERT_TRUE((*outcome)->complete_registered_query());
            EXPECT_EQ(status_of(f, query)->state, QueryState::Completed);
        }
        EXPECT_TRUE(f.session->execution_gate->permit_available());
    }
}

// A statement let go before its join, or replaced by another, still runs
// and ends its query (its unconsumed result counts as a client gone), so
// nothing stays registered and the gate comes back.
TEST(StatementExecution, AStatementLetGoUnjoinedStillRunsAndEnds) {
    for (const ThreadStart where : {ThreadStart::Anywhere, ThreadStart::OnJoiner}) {
        SCOPED_TRACE(static_cast<int>(where));
        SessionFixture f;
        std::atomic<int> ran{0};
        f.pipeline->body = [&](SqlSession&, std::string_view, const RegisteredQuery&) -> QueryResult<RecordBatches> {
            ++ran;
            return RecordBatches{};
        };
        auto dropped = f.add();
        // Of another client thread: the first's untaken result would refuse
        // a statement of its own submitter.
        std::optional<RegisteredQuery> other;
        std::thread([&] { other = f.add(); }).join();
        RegisteredQuery replaced = *other;
        {
            // Neither handle is joined. The move assignment at the end of the block lets go of the
            // second statement while the block is still open, and the closing brace lets go of the
            // first, so both ways of dropping a handle are covered.
            auto first = spawn_sql_statement_thread(f.session, "select 1", RegisteredQueryGuard(dropped), where);
            ASSERT_TRUE(first);
            auto second = spawn_sql_statement_thread(f.session, "select 2", RegisteredQueryGuard(replaced), where);
            ASSERT_TRUE(second);
            *second = std::move(*first);
        }
        // Nothing is left to join, so the end is polled through the registry. Up to 10000 naps of
        // 1000 microseconds give about 10 seconds, after which the checks fail instead of the test
        // hanging.
        for (int i = 0; i < 10000 && f.session->registry->live_count() != 0; ++i) usleep(1000);
        EXPECT_EQ(ran.load(), 2);
        EXPECT_EQ(f.session->registry->live_count(), 0u);
        for (const RegisteredQuery* query : {&dropped, &replaced}) {
            const auto status = status_of(f, *query);
            ASSERT_TRUE(status);
            EXPECT_TRUE(is_terminal(status->state)) << state_text(status->state);
            // The bodies succeed, yet nobody consumed their batches. Completed would claim that a
            // client received them.
            EXPECT_NE(status->state, QueryState::Completed);
        }
        EXPECT_TRUE(f.session->execution_gate->permit_available());
    }
}

TEST(StatementExecution, NestedSqlSharesTheRunningStatementAndRestoresItsScope) {
    SessionFixture f;
    std::vector<std::string> trail;
    f.pipeline->body = [&](SqlSession& s, std::string_view text, const RegisteredQuery& q) -> QueryResult<RecordBatches> {
        // Keeps the first four hex digits of the id. QueryId{0xaa} sets the first byte and leaves
        // the rest zero, which gives aa00; the nested run must show the same prefix.
        trail.push_back(std::string(text) + " as " + query_id_to_string(q.control->query_id()).substr(0, 4));
        if (text == "outer") {
            // Replaces the limits until the closing brace. The check for the defaults therefore
            // sits in a second block with the same condition, where this scope has already been
            // destroyed.
            TaskLocalScope inner(SqlLimits{5, 6}, q);
            EXPECT_EQ(current_sql_limits().max_rows, 5u);
        }
        if (text == "outer") {
            EXPECT_EQ(current_sql_limits(), default_sql_limits());  // restored after the inner scope
            // Calls the same body again with the text inner, which skips both blocks and so ends
            // the recursion. It must run under the outer query: one queued at the gate would wait
            // for the statement that is calling it.
            auto nested = execute_nested_sql(f.session, "inner");
            EXPECT_TRUE(nested);
            EXPECT_EQ(s.registry->live_count(), 1u);
        }
        return RecordBatches{};
    };
    auto query = f.add(QueryRegistration{.query_id = QueryId{0xaa}});
    auto finished = execute_registered_statement(f.session, "outer", query);
    ASSERT_TRUE(finished);
    EXPECT_EQ(trail, (std::vector<std::string>{"outer as aa00", "inner as aa00"}));
    // Frees the gate for the next call, which runs outside a statement and so needs the permit for
    // a query of its own.
    finished->finish_failed();

    // Outside a statement: a query of its own, Completed when the batches return.
    auto alone = execute_nested_sql(f.session, "alone");
    ASSERT_TRUE(alone);
    EXPECT_EQ(f.session->registry->live_count(), 0u);
    EXPECT_TRUE(f.session->execution_gate->permit_available());
}

TEST(StatementRaces, AReadyPlanBeatsACancellationAReadyBatchDoesNot) {
    SessionFixture f;
    auto query = f.add();
    // Cancels from within planning, so the finished plan and the cancellation are both there when
    // the race is decided. The plan is still returned, and the cancel shows at the next
    // checkpoint.
    f.executor->on_plan = [&] { query.control->request_cancel(core::CancellationReason::ClientRequest); };
    EXPECT_TRUE(run_with_cancellation(*f.session, "select 1", query));
    EXPECT_FALSE(query.control->query_checkpoint());
    // Already cancelled: nothing is planned.
    auto again = run_with_cancellation(*f.session, "select 2", query);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(QueryError::Kind::QueryCancelled));
    // The whole list of calls, so it also proves an absence: the second text added no call, not
    // even the lookups of functions and modules that came before the first plan.
    EXPECT_EQ(f.executor->calls(), (std::vector<std::string>{"functions", "modules", "plan select 1"}));

    // A stream that is ready at once and has no end. Counting the pulls shows whether a batch was
    // taken and then thrown away, which the error alone would not tell.
    struct OneBatch {
        int taken = 0;
        std::optional<int> next() { return ++taken; }
    } stream;
    auto batch = next_with_cancellation<int>(stream, *query.control);
    ASSERT_FALSE(batch);
    EXPECT_EQ(stream.taken, 0);
}

// Null entries are enough, since only the emptiness of the map is checked afterwards.
TEST(StatementRaces, DeallocationEmptiesThePreparedStatements) {
    SessionFixture f;
    f.session->prepared["p1"] = nullptr;
    f.session->prepared["p2"] = nullptr;
    deallocate_prepared_statements(*f.session);
    EXPECT_TRUE(f.session->prepared.empty());
}

}  // namespace
}  // namespace rerazuder::query
