// The scored worker on a real clock: the environment's limits, the
// time-out, the cancellation grace and the per-session permits.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "query/src/scored/scored_limits.h"
#include "query/src/scored/scored_worker.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query::scored {
namespace {

using namespace std::chrono_literals;

// The registry runs on the steady clock, so deadlines in these tests pass in real time and cannot
// be stepped by hand. Each call to query registers a new entry.
struct Worker {
    std::shared_ptr<QueryRegistry> registry = new_query_registry(RegistrySettings{}, core::steady_monotonic_clock());

    RegisteredQuery query() {
        auto registered = registry->register_query_entry(QueryRegistration{});
        EXPECT_TRUE(registered.has_value());
        return *registered;
    }
};

// The permits sit behind a pointer, so copies of the returned limits draw on the same pool.
ScoredSqlLimits limits(std::uint64_t timeout_ms, std::uint64_t permits) {
    return ScoredSqlLimits{ScoredPermits::create(permits), timeout_ms, kDefaultMaxWork, kDefaultMaxFusedCandidates};
}

QueryResult<arrow::RecordBatch> empty_batch() {
    return arrow::RecordBatch::make(arrow::make_schema({}), {}, 0);
}

// Waits for its budget's cancellation, as an engine search polls it.
QueryResult<arrow::RecordBatch> slow_read(const core::AiQueryBudget& budget) {
    while (core::scored_query_check(budget)) std::this_thread::sleep_for(1ms);
    return fail(QueryError::core(core::Error::deadline_exceeded()));
}

std::string outcome(const QueryResult<arrow::RecordBatch>& result) {
    return result ? std::string("ok") : to_string(result.error());
}

// A value is taken only if the whole text is digits with an optional plus sign, and the number is
// above 0 and fits an unsigned 64-bit integer. Leading zeros are allowed. The other forms fall
// back to 30000: 18446744073709551615 is kept, one more is not. Nothing is trimmed, and 250x is
// not read as 250.
TEST(ScoredLimits, EnvironmentFormsAreExact) {
    struct Case {
        const char* value;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"", 30000},    {"0", 30000},    {" 250", 30000}, {"250x", 30000},
        {"-5", 30000},  {"+", 30000},    {"2.5", 30000},  {"18446744073709551616", 30000},
        {"+250", 250},  {"0250", 250},   {"18446744073709551615", 18446744073709551615ULL},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setenv("RERAZUDER_SQL_AI_TIMEOUT_MS", c.value, 1), 0);
        EXPECT_EQ(scored_sql_limits_from_env()->timeout_ms, c.expected) << '"' << c.value << '"';
    }
    // The environment belongs to the whole process, so each variable is removed again before later
    // tests can read it.
    unsetenv("RERAZUDER_SQL_AI_TIMEOUT_MS");
    EXPECT_EQ(scored_sql_limits_from_env()->timeout_ms, kDefaultTimeoutMs);
    ASSERT_EQ(setenv("RERAZUDER_SQL_AI_MAX_FUSED_CANDIDATES", "900000", 1), 0);
    ASSERT_EQ(setenv("RERAZUDER_SQL_AI_MAX_CONCURRENT", "2", 1), 0);
    const auto read = scored_sql_limits_from_env();
    // 900000 comes back as 250000, so a value this large is not taken as given.
    EXPECT_EQ(read->max_fused_candidates, 250000U);
    EXPECT_EQ(read->permits->available(), 2U);
    unsetenv("RERAZUDER_SQL_AI_MAX_FUSED_CANDIDATES");
    unsetenv("RERAZUDER_SQL_AI_MAX_CONCURRENT");
}

TEST(ScoredWorker, ASlowReadEndsAtTheTimeOut) {
    Worker worker;
    RegisteredQuery query = worker.query();
    const ScoredSqlLimits one_ms = limits(1, 4);
    std::vector<std::string> lines;
    const auto sink = [&](std::string_view line) { lines.emplace_back(line); };
    // The read polls its budget and ends within the grace, so the call returns the deadline error
    // and writes no line to the sink.
    EXPECT_EQ(outcome(run_scored_worker(one_ms, *query.control, slow_read, sink)),
              "rerazuder error: execution deadline exceeded");
    EXPECT_TRUE(lines.empty());
    // The next read on the same permits answers; its time-out is generous so
    // a loaded machine cannot make it late.
    ScoredSqlLimits roomy = one_ms;
    roomy.timeout_ms = 30000;
    EXPECT_EQ(outcome(run_scored_worker(roomy, *query.control, [](const core::AiQueryBudget&) { return empty_batch(); },
                                        sink)),
              "ok");
}

TEST(ScoredWorker, AReadIgnoringCancellationIsLeftAfterTheGrace) {
    Worker worker;
    RegisteredQuery first = worker.query();
    const ScoredSqlLimits limited = limits(20, 1);
    std::vector<std::string> lines;
    const auto sink = [&](std::string_view line) { lines.emplace_back(line); };
    // Shared and captured by value, because the read goes on after run_scored_worker has returned
    // and still looks at the flag.
    auto released = std::make_shared<std::atomic<bool>>(false);
    const auto stubborn = [released](const core::AiQueryBudget&) {
        while (!released->load()) std::this_thread::sleep_for(1ms);
        return empty_batch();
    };
    const auto started = std::chrono::steady_clock::now();
    // The time-out is 20 ms and the read never checks its budget. The call must come back by
    // itself after the grace, in under 2 s, and leave the read running.
    EXPECT_EQ(outcome(run_scored_worker(limited, *first.control, stubborn, sink)),
              "rerazuder error: execution deadline exceeded");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(lines, std::vector<std::string>{std::string(kGraceLine)});
    // The detached read keeps the session's one permit: the next call fails
    // at its own deadline instead of hanging, and reads nothing.
    EXPECT_EQ(limited.permits->available(), 0U);
    RegisteredQuery second = worker.query();
    std::atomic<int> reads = 0;
    EXPECT_EQ(outcome(run_scored_worker(limited, *second.control,
                                        [&](const core::AiQueryBudget&) {
                                            ++reads;
                                            return empty_batch();
                                        },
                                        sink)),
              "rerazuder error: execution deadline exceeded");
    EXPECT_EQ(reads.load(), 0);
    released->store(true);
    // The permit comes back only when the detached read ends, at a moment the test does not
    // control. The loop allows 500 waits of 2 ms, about one second.
    for (int i = 0; i < 500 && limited.permits->available() == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(limited.permits->available(), 1U);
    // Still the one line from the first call: a call that never got a permit has no read to leave
    // behind.
    EXPECT_EQ(lines.size(), 1U);
}

TEST(ScoredWorker, ACancelledStatementTakesNoPermit) {
    Worker worker;
    RegisteredQuery query = worker.query();
    const ScoredSqlLimits limited = limits(1000, 1);
    // Cancelled before the worker starts, with the permit free and a full second of time-out, so
    // the refusal does not come from waiting. The count at the end shows that no permit was kept.
    query.control->request_cancel(core::CancellationReason::ClientRequest);
    std::atomic<int> reads = 0;
    const auto result = run_scored_worker(limited, *query.control, [&](const core::AiQueryBudget&) {
        ++reads;
        return empty_batch();
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(reads.load(), 0);
    EXPECT_EQ(limited.permits->available(), 1U);
}

}  // namespace
}  // namespace rerazuder::query::scored
