#pragma once

// One operating-system thread per running SQL statement, joined by whoever
// takes its result. The threads are kept between statements: creating one
// cost more than a short statement, so a finished statement's thread parks
// and runs the next one. For its statement's run a thread takes the
// statement's name and nothing else tells the two apart: the OS name holds
// 15 bytes, so it is "rks-" and the first 11 hex digits of the query id; the
// full "rerazuder-kit-sql-{32 hex}" lives in the process's thread record;
// both are gone before the joiner returns. An exception leaving the body
// ends only the statement: the joiner is told "SQL worker panicked".
//
// The thread record is the statement's from its first step. The OS name
// costs a system call each way, more than a short statement itself, so it
// is taken when it can first be seen: before the statement's first wait,
// when the statement asks for it, or at the first checkpoint (or phase
// change) once the run has lasted kUnnamedRunLimit. One that ends sooner,
// without waiting, leaves the OS name untouched.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/include/errors.h"
#include "platform/include/expected.h"
#include "query/src/runtime/stack_budget.h"
#include "query/src/runtime/stack_cache.h"
#include "query/src/session/query_id.h"

namespace rerazuder::query {

inline constexpr std::string_view kWorkerPanicked = "SQL worker panicked";

std::string sql_thread_full_name(const QueryId& id);
std::string sql_thread_os_name(const QueryId& id);

// The full name of the calling SQL thread, from the thread record; nothing
// on any other thread.
std::optional<std::string> current_sql_thread_name();
// The OS name of the calling thread (a statement thread's own, taken first
// when it has not been yet).
std::string current_os_thread_name();

// How long a statement runs before its checkpoints give its thread the OS
// name: below what a tool that lists threads could catch.
inline constexpr std::chrono::microseconds kUnnamedRunLimit{100};
// On a statement thread whose OS name is not the statement's yet: takes it
// (before a wait), or takes it once the run has lasted kUnnamedRunLimit.
// Nothing on any other thread.
void name_sql_thread_before_waiting();
void name_sql_thread_if_running_long();
// The same with the steady clock's reading `now`, taken by the caller.
void name_sql_thread_if_running_long(std::chrono::steady_clock::time_point now);

// Where a statement's thread first runs. A caller that joins the statement
// at once leaves its processor idle meanwhile: starting the thread there
// spares waking another processor, which costs more than a short statement.
// The thread may run anywhere the caller may once it has started.
// OnJoiner goes further: the statement waits for its join and runs on the
// joining thread itself, which takes the statement's names for the run and
// gets its own back after; handing a statement to another thread and back
// costs more than a point read. A joiner with less stack left than a
// statement thread has hands the statement to a kept thread beside it, and
// a statement let go unjoined is handed to one anywhere.
enum class ThreadStart : std::uint8_t { Anywhere, BesideCaller, OnJoiner };

// Runs `body(context)` on the calling thread under the statement's names, as
// a kept thread runs a statement, and gives the thread its names back after
// (a thread running a statement of its own gets that one's back). False when
// an exception left the body. The run counts as begun at `began`, a steady
// clock reading the caller took when the statement started.
bool run_under_statement_names(const QueryId& id, void (*body)(void*), void* context,
                               std::chrono::steady_clock::time_point began);
// Whether the calling thread has at least a statement thread's stack left
// below its caller's frame; a thread whose stack is not known has none.
bool stack_has_statement_room();

namespace thread_detail {

// One statement's run on a kept thread (sql_thread.cpp).
struct Run;

// A started statement; joined once. Joining waits for the body's end and the
// thread's leaving the statement's name; a statement let go unjoined
// finishes on its own and its thread parks then.
class NativeThread {
public:
    NativeThread() = default;
    NativeThread(NativeThread&& other) noexcept;
    NativeThread& operator=(NativeThread&& other) noexcept;
    ~NativeThread();  // lets an unjoined statement go: it finishes on its own
    void join();
    bool joinable() const { return run_ != nullptr; }

private:
    friend core::Result<NativeThread> start(const QueryId& id, std::function<void()> body, ThreadStart where);
    std::shared_ptr<Run> run_;
};

// Runs `body` on a parked statement thread, or on a new one with a statement
// stack from the cache when none is parked; the OS's refusal of a new thread
// is an Io error.
core::Result<NativeThread> start(const QueryId& id, std::function<void()> body,
                                 ThreadStart where = ThreadStart::Anywhere);

}  // namespace thread_detail

// The join handle: the thread and the slot its outcome lands in.
template <class T>
class SqlThread {
public:
    // Waits for the thread and takes its outcome; "SQL worker panicked" when
    // the body threw. Once only.
    tl::expected<T, std::string> join() {
        thread_.join();
        std::lock_guard lock(slot_->mu);
        if (!slot_->value) return tl::unexpected<std::string>(std::string(kWorkerPanicked));
        T value = std::move(*slot_->value);
        slot_->value.reset();
        return value;
    }

    template <class U, class F>
    friend core::Result<SqlThread<U>> spawn_sql_thread(const QueryId& id, F body, ThreadStart where);

private:
    struct Slot {
        std::mutex mu;
        std::optional<T> value;
    };
    std::shared_ptr<Slot> slot_;
    thread_detail::NativeThread thread_;
};

// `body` is any callable returning T; it is held in the thread's own
// function, with no second wrapper of its own.
template <class T, class F>
core::Result<SqlThread<T>> spawn_sql_thread(const QueryId& id, F body, ThreadStart where = ThreadStart::Anywhere) {
    SqlThread<T> handle;
    handle.slot_ = std::make_shared<typename SqlThread<T>::Slot>();
    auto started = thread_detail::start(id, [slot = handle.slot_, body = std::optional<F>(std::move(body))]() mutable {
        std::optional<T> outcome;
        try {
            outcome.emplace((*body)());
        } catch (...) {
            // Leaves the slot empty: the joiner reports the panic.
            return;
        }
        body.reset();  // the worker's input goes before the outcome is handed over
        std::lock_guard lock(slot->mu);
        slot->value.emplace(std::move(*outcome));
    }, where);
    if (!started) return core::fail(std::move(started.error()));
    handle.thread_ = std::move(*started);
    return handle;
}

}  // namespace rerazuder::query
