#include "query/src/runtime/task_pool.h"

#include <cstdio>

namespace rerazuder::query {

LineSink stderr_line_sink() {
    return [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
}

TaskPool::TaskPool(std::size_t threads, std::size_t queue_capacity) : capacity_(queue_capacity == 0 ? 1 : queue_capacity) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run_worker(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(room_.mutex());
        stopping_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

QueryResult<void> TaskPool::submit(QueryControl& query, std::function<void()> job) {
    const WaitEnd end = room_.wait(query, WaitOrder::ResourceFirst, [&] {
        if (queue_.size() >= capacity_) return false;
        queue_.push_back(std::move(job));
        return true;
    });
    if (end == WaitEnd::Ready) {
        work_cv_.notify_one();
        return {};
    }
    auto checked = query.query_checkpoint();
    if (checked) return fail(QueryError::invalid_query_state("query cancellation signal resolved without cancellation"));
    return fail(std::move(checked.error()));
}

void TaskPool::run_worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(room_.mutex());
            work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // A submitter may be waiting for the room this made.
        room_.notify_all();
        job();
    }
}

TaskPool& process_task_pool() {
    // Never destroyed: detached tasks may still run at exit.
    static TaskPool* pool = new TaskPool(kPoolThreads, kPoolQueueCapacity);
    return *pool;
}

}  // namespace rerazuder::query
