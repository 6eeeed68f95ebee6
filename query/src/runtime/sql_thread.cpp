#include "query/src/runtime/sql_thread.h"

#include <pthread.h>
#include <sched.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/include/files.h"

namespace rerazuder::query {

// A statement's run: ended once its thread has left the statement.
namespace thread_detail {

struct Run {
    std::mutex mu;
    std::condition_variable ended;
    bool finished = false;
    // A statement that waits for its joiner: its id and body until the join
    // (or the handle's end) takes them.
    bool deferred = false;
    QueryId id{};
    std::function<void()> body;

    void finish() {
        {
            std::lock_guard lock(mu);
            finished = true;
        }
        ended.notify_one();  // its one joiner
    }
    void wait() {
        std::unique_lock lock(mu);
        ended.wait(lock, [&] { return finished; });
    }
};

}  // namespace thread_detail

namespace {

// The thread record: each thread's own entry, the id of the statement it is
// running. Only the thread itself reads or writes it, so it takes no lock
// and no allocation per statement.
struct ThreadRecord {
    bool named = false;
    QueryId id{};
    // Whether the OS name is the statement's yet, and when the run began.
    bool os_named = false;
    std::chrono::steady_clock::time_point began{};
    // The OS name to give back after the run: fixed for a kept thread,
    // otherwise read when the statement's name is taken.
    const char* name_after = nullptr;
    std::array<char, 16> saved_name{};
};

ThreadRecord& thread_record() {
    thread_local ThreadRecord record;
    return record;
}

// "rks-" and the first 11 hex digits of the id, without building strings.
std::array<char, 16> os_name_of(const QueryId& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 16> name{'r', 'k', 's', '-'};
    for (std::size_t i = 0; i < 11; ++i) {
        const std::uint8_t byte = id[i / 2];
        name[4 + i] = kHex[i % 2 == 0 ? byte >> 4 : byte & 0xf];
    }
    name[15] = '\0';
    return name;
}

// The OS name of a parked statement thread: no statement's name, and not
// "rks-" either, so that nothing takes it for a running statement.
constexpr const char* kParkedName = "rz-sql-parked";
// Parked threads kept beyond a burst of statements running at once; each
// holds its stack.
constexpr std::size_t kKeptParkedThreads = 8;

// What a thread runs for one statement.
struct Job {
    QueryId id{};
    std::function<void()> body;
    // The processors of the statement's caller, where the thread may run
    // for the statement; unknown when they could not be read.
    std::optional<cpu_set_t> processors;
    std::shared_ptr<thread_detail::Run> run;
};

// A kept statement thread: its handle, its stack and the job it is handed.
struct Worker {
    pthread_t handle{};
    pid_t tid = 0;
    ThreadStack stack;
    std::mutex mu;
    std::condition_variable wake;
    std::optional<Job> job;
    // The processors it was last allowed, to spare setting the same again.
    std::optional<cpu_set_t> allowed;
};

// The parked threads, last parked first (its stack is the warmest). A
// forked child has none of its parent's threads: the list is dropped there.
class ParkedThreads {
public:
    Worker* take() {
        std::lock_guard lock(mu_);
        if (pid_ != getpid()) {
            parked_.clear();  // the parent's threads: not in this process
            pid_ = getpid();
        }
        if (parked_.empty()) return nullptr;
        Worker* worker = parked_.back();
        parked_.pop_back();
        return worker;
    }

    // False when enough are parked: the thread then ends.
    bool park(Worker* worker) {
        std::lock_guard lock(mu_);
        if (pid_ != getpid() || parked_.size() >= kKeptParkedThreads) return false;
        parked_.push_back(worker);
        return true;
    }

private:
    std::mutex mu_;
    pid_t pid_ = getpid();
    std::vector<Worker*> parked_;
};

ParkedThreads& parked_threads() {
    static ParkedThreads* parked = new ParkedThreads;  // outlives every thread
    return *parked;
}

// Threads that ended, with their stacks. One is joined by the next start:
// only then may its stack run another thread, since the exiting thread runs
// on it until the kernel marks it gone.
struct Ended {
    std::mutex mu;
    std::vector<std::pair<pthread_t, ThreadStack>> threads;
};

Ended& ended_threads() {
    static Ended* threads = new Ended;  // outlives every thread
    return *threads;
}

void join_ended() {
    Ended& ended = ended_threads();
    std::vector<ThreadStack> freed;
    {
        std::lock_guard lock(ended.mu);
        if (ended.threads.empty()) return;
        std::erase_if(ended.threads, [&](const std::pair<pthread_t, ThreadStack>& entry) {
            if (pthread_tryjoin_np(entry.first, nullptr) != 0) return false;
            freed.push_back(entry.second);
            return true;
        });
    }
    for (ThreadStack stack : freed) statement_stacks().give_back(stack);
}

std::optional<cpu_set_t> caller_processors() {
    cpu_set_t own;
    if (sched_getaffinity(0, sizeof own, &own) != 0) return std::nullopt;
    return own;
}

// Gives the calling thread its statement's OS name, once per run.
void take_os_name(ThreadRecord& record) {
    if (record.name_after == nullptr) {
        pthread_getname_np(pthread_self(), record.saved_name.data(), record.saved_name.size());
    }
    pthread_setname_np(pthread_self(), os_name_of(record.id).data());
    record.os_named = true;
}

// Runs `body` under the statement's names on the calling thread and gives
// the thread back the names it had: its OS name (`os_name_after`, or when
// null the one it had when it took the statement's) and, for a thread that
// was running a statement of its own, its thread record entry. False when
// an exception left the body: the body reports its own failures, and
// nothing may end the process.
template <class Body>
bool run_named_with(const QueryId& id, Body&& body, const char* os_name_after,
                    std::chrono::steady_clock::time_point began) {
    ThreadRecord& record = thread_record();
    const ThreadRecord outer = record;
    record = ThreadRecord{.named = true,
                          .id = id,
                          .os_named = false,
                          .began = began,
                          .name_after = os_name_after,
                          .saved_name = {}};
    bool returned = true;
    try {
        body();
    } catch (...) {
        returned = false;
    }
    if (record.os_named) {
        pthread_setname_np(pthread_self(), os_name_after != nullptr ? os_name_after : record.saved_name.data());
    }
    record = outer;
    return returned;
}

// The same for a job's body, which goes before the names do.
void run_named(const QueryId& id, std::function<void()>& body, const char* os_name_after) {
    run_named_with(id, [&] {
        // Dropped even when it throws: its captures go while the names hold.
        struct Drop {
            std::function<void()>& body;
            ~Drop() { body = nullptr; }
        } drop{body};
        body();
    }, os_name_after, std::chrono::steady_clock::now());
}

// One statement on the calling (statement) thread.
void run_job(Worker& worker, Job& job) {
    // Started beside its caller, or handed on by a caller of other
    // processors: from here on it may run where the caller may.
    if (job.processors && (!worker.allowed || !CPU_EQUAL(&*worker.allowed, &*job.processors))) {
        sched_setaffinity(0, sizeof *job.processors, &*job.processors);
    }
    worker.allowed = job.processors;
    run_named(job.id, job.body, kParkedName);
}

void* worker_main(void* raw) {
    auto* worker = static_cast<Worker*>(raw);
    worker->tid = gettid();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(worker->mu);
            worker->wake.wait(lock, [&] { return worker->job.has_value(); });
            job = std::move(*worker->job);
            worker->job.reset();
        }
        run_job(*worker, job);
        // Parked before the joiner hears of the end, so that a caller
        // starting its next statement at once finds this thread.
        const bool parked = parked_threads().park(worker);
        job.run->finish();
        if (!parked) break;
    }
    {
        Ended& ended = ended_threads();
        std::lock_guard lock(ended.mu);
        ended.threads.emplace_back(worker->handle, worker->stack);
    }
    delete worker;
    return nullptr;
}

// Asks for a new thread to be placed on the caller's processor, which the
// caller leaves idle while it waits for the result. The caller's own
// placement is never changed. Nothing is asked when the processor cannot be
// read.
void place_new_beside_caller(pthread_attr_t& attr) {
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_attr_setaffinity_np(&attr, sizeof one, &one);
}

// The same for a parked thread, before it is woken: it wakes there.
void place_parked_beside_caller(Worker& worker) {
    const int cpu = sched_getcpu();
    if (cpu < 0 || worker.tid == 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(worker.tid, sizeof one, &one) == 0) worker.allowed = one;
}

// On failure `job` is left as it came.
core::Result<void> start_new(Job& job, ThreadStart where) {
    join_ended();
    auto stack = statement_stacks().take();
    if (!stack) return core::fail(std::move(stack.error()));
    auto worker = std::make_unique<Worker>();
    worker->stack = *stack;
    // A new thread starts with its creator's processors, the caller's.
    worker->allowed = job.processors;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack->base, stack->size);
    if (where == ThreadStart::BesideCaller) {
        place_new_beside_caller(attr);
        worker->allowed.reset();
    }
    worker->job.emplace(std::move(job));
    pthread_t thread;
    // The handle is written before the thread can read it.
    std::unique_lock lock(worker->mu);
    const int rc = pthread_create(&thread, &attr, &worker_main, worker.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        lock.unlock();
        job = std::move(*worker->job);
        statement_stacks().give_back(*stack);
        return core::fail(core::Error::io(platform::IoError::from_errno(rc, "SQL worker thread")));
    }
    worker->handle = thread;
    lock.unlock();
    worker.release();  // the thread owns it now
    return {};
}

}  // namespace

bool run_under_statement_names(const QueryId& id, void (*body)(void*), void* context,
                               std::chrono::steady_clock::time_point began) {
    return run_named_with(id, [&] { body(context); }, nullptr, began);
}

bool stack_has_statement_room() {
    const std::uintptr_t lowest = thread_stack_lowest();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return lowest != 0 && here > lowest && here - lowest >= kSqlThreadStackBytes;
}

std::string sql_thread_full_name(const QueryId& id) { return "rerazuder-kit-sql-" + query_id_to_string(id); }

std::string sql_thread_os_name(const QueryId& id) { return os_name_of(id).data(); }

std::optional<std::string> current_sql_thread_name() {
    const ThreadRecord& record = thread_record();
    if (!record.named) return std::nullopt;
    return sql_thread_full_name(record.id);
}

void name_sql_thread_before_waiting() {
    ThreadRecord& record = thread_record();
    if (record.named && !record.os_named) take_os_name(record);
}

void name_sql_thread_if_running_long() {
    ThreadRecord& record = thread_record();
    if (!record.named || record.os_named) return;
    if (std::chrono::steady_clock::now() - record.began >= kUnnamedRunLimit) take_os_name(record);
}

void name_sql_thread_if_running_long(std::chrono::steady_clock::time_point now) {
    ThreadRecord& record = thread_record();
    if (!record.named || record.os_named) return;
    if (now - record.began >= kUnnamedRunLimit) take_os_name(record);
}

std::string current_os_thread_name() {
    name_sql_thread_before_waiting();  // a statement asking sees its own name
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

namespace thread_detail {

NativeThread::NativeThread(NativeThread&& other) noexcept : run_(std::move(other.run_)) {}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
    if (this != &other) {
        NativeThread replaced(std::move(*this));  // let go as an unjoined statement is
        run_ = std::move(other.run_);
    }
    return *this;
}

namespace {

// On failure `job` is left as it came.
core::Result<void> dispatch(Job& job, ThreadStart where) {
    if (Worker* worker = parked_threads().take()) {
        if (where == ThreadStart::BesideCaller) place_parked_beside_caller(*worker);
        {
            std::lock_guard lock(worker->mu);
            worker->job.emplace(std::move(job));
        }
        worker->wake.notify_one();
        return {};
    }
    return start_new(job, where);
}

// A deferred statement's body to a kept thread; when none can be had it
// runs here, since nothing else would ever run it.
void hand_deferred_on(const std::shared_ptr<Run>& run, ThreadStart where) {
    Job job{run->id, std::move(run->body), caller_processors(), run};
    run->deferred = false;
    if (auto sent = dispatch(job, where); !sent) {
        run_named(run->id, job.body, nullptr);
        run->finish();
    }
}

}  // namespace

NativeThread::~NativeThread() {
    if (run_ && run_->deferred) hand_deferred_on(run_, ThreadStart::Anywhere);
}

void NativeThread::join() {
    if (!run_) return;
    if (run_->deferred) {
        if (!stack_has_statement_room()) {
            hand_deferred_on(run_, ThreadStart::BesideCaller);
        } else {
            run_->deferred = false;
            run_named(run_->id, run_->body, nullptr);
            run_.reset();
            return;
        }
    }
    name_sql_thread_before_waiting();  // a statement joining a nested one
    run_->wait();
    run_.reset();
}

core::Result<NativeThread> start(const QueryId& id, std::function<void()> body, ThreadStart where) {
    NativeThread out;
    out.run_ = std::make_shared<Run>();
    if (where == ThreadStart::OnJoiner) {
        out.run_->deferred = true;
        out.run_->id = id;
        out.run_->body = std::move(body);
        return out;
    }
    Job job{id, std::move(body), caller_processors(), out.run_};
    if (auto sent = dispatch(job, where); !sent) return core::fail(std::move(sent.error()));
    return out;
}

}  // namespace thread_detail

}  // namespace rerazuder::query
