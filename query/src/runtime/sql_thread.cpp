#include "query/src/runtime/sql_thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/include/files.h"

namespace rerazuder::query {

namespace {

// The thread record: full names of the running SQL threads.
struct ThreadRecord {
    std::mutex mu;
    std::map<std::thread::id, std::string> names;
};

ThreadRecord& thread_record() {
    static ThreadRecord* record = new ThreadRecord;  // outlives every thread
    return *record;
}

struct StartArgs {
    QueryId id;
    std::function<void()> body;
    // The processors the thread may run on, when it was started pinned
    // beside its caller.
    std::optional<cpu_set_t> widen_to;
};

// Asks for the new thread to be placed on the caller's processor, which
// the caller leaves idle while it waits for the result; returns the
// caller's own set, to which the thread widens itself once running. The
// caller's own placement is never changed. Nothing is asked when the
// processor or the set cannot be read.
std::optional<cpu_set_t> place_beside_caller(pthread_attr_t& attr) {
    const int cpu = sched_getcpu();
    cpu_set_t own;
    if (cpu < 0 || sched_getaffinity(0, sizeof own, &own) != 0) return std::nullopt;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (pthread_attr_setaffinity_np(&attr, sizeof one, &one) != 0) return std::nullopt;
    return own;
}

void* run_thread(void* raw) {
    std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
    // Started beside its caller; from here on it may run where the caller may.
    if (args->widen_to) sched_setaffinity(0, sizeof *args->widen_to, &*args->widen_to);
    pthread_setname_np(pthread_self(), sql_thread_os_name(args->id).c_str());
    ThreadRecord& record = thread_record();
    {
        std::lock_guard lock(record.mu);
        record.names[std::this_thread::get_id()] = sql_thread_full_name(args->id);
    }
    try {
        args->body();
    } catch (...) {
        // The body reports its own failures; nothing may end the process.
    }
    args->body = nullptr;
    std::lock_guard lock(record.mu);
    record.names.erase(std::this_thread::get_id());
    return nullptr;
}

// Threads let go unjoined, with their stacks. A finished one is joined by
// the next start: only then may its stack run another thread, since the
// exiting thread runs on it until the kernel marks it gone.
struct LetGo {
    std::mutex mu;
    std::vector<std::pair<pthread_t, ThreadStack>> threads;
};

LetGo& let_go_threads() {
    static LetGo* threads = new LetGo;  // outlives every thread
    return *threads;
}

void join_finished_let_go() {
    LetGo& let_go = let_go_threads();
    std::vector<ThreadStack> freed;
    {
        std::lock_guard lock(let_go.mu);
        std::erase_if(let_go.threads, [&](const std::pair<pthread_t, ThreadStack>& entry) {
            if (pthread_tryjoin_np(entry.first, nullptr) != 0) return false;
            freed.push_back(entry.second);
            return true;
        });
    }
    for (ThreadStack stack : freed) statement_stacks().give_back(stack);
}

}  // namespace

std::string sql_thread_full_name(const QueryId& id) { return "rerazuder-kit-sql-" + query_id_to_string(id); }

std::string sql_thread_os_name(const QueryId& id) { return "rks-" + query_id_to_string(id).substr(0, 11); }

std::optional<std::string> current_sql_thread_name() {
    ThreadRecord& record = thread_record();
    std::lock_guard lock(record.mu);
    auto found = record.names.find(std::this_thread::get_id());
    if (found == record.names.end()) return std::nullopt;
    return found->second;
}

std::string current_os_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

namespace thread_detail {

NativeThread::NativeThread(NativeThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      started_(std::exchange(other.started_, false)),
      stack_(std::exchange(other.stack_, ThreadStack{})) {}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
    if (this != &other) {
        let_go();
        handle_ = std::exchange(other.handle_, 0);
        started_ = std::exchange(other.started_, false);
        stack_ = std::exchange(other.stack_, ThreadStack{});
    }
    return *this;
}

NativeThread::~NativeThread() { let_go(); }

void NativeThread::let_go() {
    if (!started_) return;
    LetGo& let_go = let_go_threads();
    {
        std::lock_guard lock(let_go.mu);
        let_go.threads.emplace_back(static_cast<pthread_t>(handle_), stack_);
    }
    started_ = false;
    stack_ = {};
}

void NativeThread::join() {
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
    // Joined: the thread is gone and nothing runs on its stack.
    statement_stacks().give_back(std::exchange(stack_, ThreadStack{}));
}

core::Result<NativeThread> start(const QueryId& id, std::function<void()> body, ThreadStart where) {
    join_finished_let_go();
    auto stack = statement_stacks().take();
    if (!stack) return core::fail(std::move(stack.error()));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack->base, stack->size);
    auto args = std::make_unique<StartArgs>(StartArgs{id, std::move(body), std::nullopt});
    pthread_t thread;
    if (where == ThreadStart::BesideCaller) args->widen_to = place_beside_caller(attr);
    const int rc = pthread_create(&thread, &attr, &run_thread, args.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        statement_stacks().give_back(*stack);
        return core::fail(core::Error::io(platform::IoError::from_errno(rc, "SQL worker thread")));
    }
    args.release();
    NativeThread out;
    out.handle_ = static_cast<unsigned long>(thread);
    out.started_ = true;
    out.stack_ = *stack;
    return out;
}

}  // namespace thread_detail

}  // namespace rerazuder::query
