#pragma once

// The process's worker pool: 4 threads and a bounded queue, for the work a
// statement hands off (scored reads, module scans). A submitter finding the
// queue full waits, cancellably. A task whose waiter was cancelled gets a
// grace period; after it the waiter detaches, writes its one line to
// standard error and reports the cancellation, while the task keeps its
// thread (and whatever it owns, a permit say) until it ends on its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "query/src/records/query_error.h"
#include "query/src/runtime/cancellable_wait.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

inline constexpr std::size_t kPoolThreads = 4;
inline constexpr std::size_t kPoolQueueCapacity = 64;
inline constexpr std::chrono::milliseconds kCancellationGrace{100};

// Where the detach lines go; standard error unless a test replaces it.
using LineSink = std::function<void(std::string_view)>;
LineSink stderr_line_sink();

class TaskPool {
public:
    TaskPool(std::size_t threads, std::size_t queue_capacity);
    ~TaskPool();  // runs what is queued, then joins
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `job`; waits while the queue is full. The query's cancellation
    // or deadline while waiting gives its checkpoint error.
    QueryResult<void> submit(QueryControl& query, std::function<void()> job);

private:
    void run_worker();

    const std::size_t capacity_;
    WaitRoom room_;  // guards the queue; wakes submitters waiting for room
    std::condition_variable work_cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The pool every statement shares, created on first use.
TaskPool& process_task_pool();

// A task's result, filled once by the task and taken by its waiter.
template <class T>
class PoolTask {
public:
    // Runs `work` on the pool; its exception becomes `failure`'s error.
    static QueryResult<std::shared_ptr<PoolTask>> submit(TaskPool& pool, QueryControl& query, std::function<T()> work) {
        auto task = std::make_shared<PoolTask>();
        auto queued = pool.submit(query, [task, work = std::move(work)] {
            std::optional<T> value;
            try {
                value.emplace(work());
            } catch (...) {
            }
            {
                std::lock_guard lock(task->room_.mutex());
                task->value_ = std::move(value);
                task->done_ = true;
            }
            task->room_.notify_all();
        });
        if (!queued) return fail(std::move(queued.error()));
        return task;
    }

    // Fair between the task and the query. On cancellation the task gets
    // the grace period (on the query's clock); past it one line goes to
    // `sink` and the task is left to finish alone. Either way the result is
    // then the query's checkpoint error. A task that threw gives nothing.
    QueryResult<std::optional<T>> wait(QueryControl& query, std::string_view grace_line, const LineSink& sink) {
        const WaitEnd end = room_.wait(query, WaitOrder::Fair, [&] { return done_; });
        if (end == WaitEnd::Ready) {
            std::lock_guard lock(room_.mutex());
            return std::move(value_);
        }
        const core::Instant until = query.clock().now() + kCancellationGrace;
        if (!room_.wait_until(query.clock(), until, [&] { return done_; })) sink(grace_line);
        auto checked = query.query_checkpoint();
        if (checked) return fail(QueryError::invalid_query_state("query cancellation signal resolved without cancellation"));
        return fail(std::move(checked.error()));
    }

private:
    WaitRoom room_;
    bool done_ = false;
    std::optional<T> value_;
};

}  // namespace rerazuder::query
