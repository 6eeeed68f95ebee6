#include "core/src/durable_file/flush_workers.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace rerazuder::core {

namespace {

// One round's share handed to the helpers. A helper runs `work` only while
// the round is open; the caller closes it once its own run is done and
// then waits for the helpers still running it.
class Round {
public:
    explicit Round(const std::function<void()>& work) : work_(&work) {}

    void run_as_helper() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            ++running_;
        }
        (*work_)();
        std::lock_guard lock(mutex_);
        if (--running_ == 0) ended_.notify_all();
    }

    void close_and_wait() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        ended_.wait(lock, [&] { return running_ == 0; });
    }

private:
    const std::function<void()>* work_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
    bool closed_ = false;
};

class FlushWorkers {
public:
    // The threads park for the life of the process; none is started until
    // a round asks for it.
    void offer(const std::shared_ptr<Round>& round, std::size_t helpers) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(round);
        while (idle_ < queue_.size() && started_ < kMaxThreads) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                break;  // the caller runs the round alone
            }
            ++started_;
            ++idle_;
        }
        wake_.notify_all();
    }

private:
    static constexpr std::size_t kMaxThreads = 8;

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            std::shared_ptr<Round> round = std::move(queue_.front());
            queue_.pop_front();
            --idle_;
            lock.unlock();
            round->run_as_helper();
            round.reset();
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Round>> queue_;
    std::size_t started_ = 0;
    std::size_t idle_ = 0;
};

// A child forked from a process with parked threads has none of them (and
// perhaps one of their mutexes held at the fork): it starts its own set and
// leaves the old one as it is.
struct WorkerSet {
    pid_t owner;
    FlushWorkers workers;
};

FlushWorkers& flush_workers() {
    static std::atomic<WorkerSet*> current{nullptr};
    const pid_t self = ::getpid();
    WorkerSet* set = current.load(std::memory_order_acquire);
    while (set == nullptr || set->owner != self) {
        auto fresh = std::make_unique<WorkerSet>();
        fresh->owner = self;
        if (current.compare_exchange_strong(set, fresh.get(), std::memory_order_acq_rel)) {
            set = fresh.release();
        }
    }
    return set->workers;
}

}  // namespace

void run_beside_flush_workers(std::size_t helpers, const std::function<void()>& work) {
    if (helpers == 0) {
        work();
        return;
    }
    auto round = std::make_shared<Round>(work);
    flush_workers().offer(round, helpers);
    work();
    round->close_and_wait();
}

}  // namespace rerazuder::core
