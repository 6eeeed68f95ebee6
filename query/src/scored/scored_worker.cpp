/*
 * Runs one read on the process task pool while the calling statement waits for it. The two sides
 * share a ReadOutcome: the task stores its result and sets the flag under the room's mutex, then
 * notifies, and the statement wakes at intervals to look at its own cancellation and deadline.
 * Shared ownership lets either side finish first.
 */
#include "query/src/scored/scored_worker.h"

#include <algorithm>
#include <optional>

namespace rerazuder::query::scored {

namespace {

// What the read hands back to its waiter; the waiter may be gone by then.
struct ReadOutcome {
    WaitRoom room;
    bool done = false;
    std::optional<QueryResult<arrow::RecordBatch>> result;
};

core::Instant deadline_after(const QueryControl& query, std::uint64_t timeout_ms) {
    const core::Instant now = query.clock().now();
    constexpr std::uint64_t kCap = 1ULL << 40;  // about 35 years: no overflow of the clock's range
    // A time-out of 30000 passes unchanged, while the largest 64-bit value is cut to 2^40 ms.
    return now + std::chrono::milliseconds(std::min(timeout_ms, kCap));
}

}  // namespace

QueryResult<arrow::RecordBatch> run_scored_worker(const ScoredSqlLimits& limits, QueryControl& query,
                                                  const ScoredReadCallback& read, const LineSink& sink) {
    if (auto live = query.query_checkpoint(); !live) return fail(std::move(live.error()));
    // Set before the permit is awaited, so queueing uses up the time-out: with 5 s allowed and 3 s
    // spent waiting, the read has 2 s left.
    const core::Instant deadline = deadline_after(query, limits.timeout_ms);
    auto permit = limits.permits->acquire(query, deadline);
    if (!permit) return fail(std::move(permit.error()));
    const core::AiQueryBudget budget(query.scope().with_deadline(deadline), limits.max_work,
                                     limits.max_fused_candidates);
    auto outcome = std::make_shared<ReadOutcome>();
    auto held = std::make_shared<ScoredPermit>(std::move(*permit));
    // The captures are copies because the task may outlive this call and its reference parameters.
    auto queued = process_task_pool().submit(query, [outcome, held, budget, read] {
        std::optional<QueryResult<arrow::RecordBatch>> result;
        // An escaping exception would leave done unset, and the statement would wait on for a
        // result that never comes.
        try {
            result.emplace(read(budget));
        } catch (...) {
            result.emplace(fail(QueryError::invalid_query_state("scored SQL worker failed")));
        }
        // Given back before done is set, so a statement that sees its result no longer occupies a
        // permit.
        held->release();
        {
            std::lock_guard lock(outcome->room.mutex());
            outcome->result = std::move(result);
            outcome->done = true;
        }
        outcome->room.notify_all();
    });
    if (!queued) return fail(std::move(queued.error()));
    const auto finished = [&] { return outcome->done; };
    for (;;) {
        const core::Instant now = query.clock().now();
        if (outcome->room.wait_until(query.clock(), std::min(deadline, now + kWaitSlice), finished)) break;
        if (query.query_checkpoint() && query.clock().now() < deadline) continue;
        // The read sees the same cancellation or deadline through its budget.
        if (!outcome->room.wait_until(query.clock(), query.clock().now() + kCancellationGrace, finished)) {
            sink(kGraceLine);
        }
        if (auto live = query.query_checkpoint(); !live) return fail(std::move(live.error()));
        return fail(QueryError::core(core::Error::deadline_exceeded()));
    }
    std::lock_guard lock(outcome->room.mutex());
    return std::move(*outcome->result);
}

}  // namespace rerazuder::query::scored
