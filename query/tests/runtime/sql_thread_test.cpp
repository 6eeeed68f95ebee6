#include "query/src/runtime/sql_thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "query/src/runtime/cancellable_wait.h"
#include "query/src/runtime/keep_alive_stream.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
namespace {

TEST(SqlThread, NamesItselfAfterItsQuery) {
    QueryId id{};
    id[0] = 171;
    auto thread = spawn_sql_thread<std::pair<std::optional<std::string>, std::string>>(
        id, [] { return std::make_pair(current_sql_thread_name(), current_os_thread_name()); });
    ASSERT_TRUE(thread);
    auto names = thread->join();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->first, "rerazuder-kit-sql-ab" + std::string(30, '0'));
    EXPECT_EQ(names->second, "rks-ab000000000");
    EXPECT_EQ(names->second.size(), 15u);
    EXPECT_FALSE(current_sql_thread_name());
}

std::string os_name_of(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Statements one after another run on one kept thread, which carries each
// statement's names only while it runs it: after the join neither its OS
// name nor the thread record names the statement.
TEST(SqlThread, StatementsOneAfterAnotherShareAThreadNamedOnlyForEachRun) {
    std::vector<pid_t> tids;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        QueryId id{};
        id[0] = n;
        auto thread = spawn_sql_thread<std::pair<pid_t, std::string>>(
            id, [] { return std::make_pair(gettid(), current_os_thread_name()); });
        ASSERT_TRUE(thread);
        auto seen = thread->join();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->second, sql_thread_os_name(id));
        const std::string after = os_name_of(seen->first);
        EXPECT_FALSE(after.starts_with("rks-")) << after;
        tids.push_back(seen->first);
    }
    EXPECT_EQ(tids[1], tids[0]);
    EXPECT_EQ(tids[2], tids[0]);
    auto record = spawn_sql_thread<std::optional<std::string>>(QueryId{}, [] { return current_sql_thread_name(); });
    ASSERT_TRUE(record);
    auto named = record->join();
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, sql_thread_full_name(QueryId{}));
}

// Lets the run outlast the limit without waiting.
void spin_past_the_limit() {
    const auto until = std::chrono::steady_clock::now() + 2 * kUnnamedRunLimit;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// A query whose phase change, which reads the steady clock, stands for the
// run's checkpoint. Made before the run: making a registry inside it could
// itself outlast the limit on a slow (sanitized) build.
struct PhaseChange {
    std::shared_ptr<QueryRegistry> registry = new_query_registry({}, core::steady_monotonic_clock());
    std::optional<RegisteredQuery> registered;

    void prepare() {
        auto made = registry->register_query_entry({});
        ASSERT_TRUE(made);
        registered.emplace(std::move(*made));
    }
};
PhaseChange& phase_change() {
    static PhaseChange kept;
    return kept;
}
void change_phase() {
    ASSERT_TRUE(phase_change().registered->control->transition(QueryState::Queued, QueryState::Executing));
}

// The OS name, which costs a system call each way, is taken once it could
// be seen: before a wait, or at a checkpoint or phase change once the run
// has lasted the limit. A statement that ends sooner leaves it untouched;
// either way the thread has no statement's name after the join.
TEST(SqlThread, TheOsNameIsTakenOnceTheStatementCouldBeSeen) {
    struct Case {
        const char* what;
        void (*step)();
        bool named;
    };
    const Case cases[] = {
        {"ends at once", [] {}, false},
        {"checkpoints early", [] { name_sql_thread_if_running_long(); }, false},
        {"checkpoints after the limit",
         [] {
             spin_past_the_limit();
             name_sql_thread_if_running_long();
         },
         true},
        {"changes phase early", change_phase, false},
        {"changes phase after the limit",
         [] {
             spin_past_the_limit();
             change_phase();
         },
         true},
        {"tests for cancellation after the limit",
         [] {
             spin_past_the_limit();
             auto registry = new_query_registry({}, core::steady_monotonic_clock());
             auto registered = registry->register_query_entry({});
             ASSERT_TRUE(registered);
             EXPECT_TRUE(registered->control->cancellation_clear());
         },
         false},
        {"waits",
         [] {
             WaitRoom room;
             const auto& clock = *core::steady_monotonic_clock();
             room.wait_until(clock, clock.now() + std::chrono::milliseconds(1), [] { return false; });
         },
         true},
    };
    std::uint8_t n = 0x40;
    for (const Case& c : cases) {
        QueryId id{};
        id[0] = ++n;
        phase_change().prepare();
        auto thread = spawn_sql_thread<std::pair<pid_t, std::string>>(id, [&c] {
            c.step();
            return std::make_pair(gettid(), os_name_of(gettid()));
        });
        ASSERT_TRUE(thread) << c.what;
        auto seen = thread->join();
        ASSERT_TRUE(seen) << c.what;
        EXPECT_EQ(seen->second == sql_thread_os_name(id), c.named) << c.what << ": " << seen->second;
        EXPECT_FALSE(os_name_of(seen->first).starts_with("rks-")) << c.what;
    }
}

TEST(SqlThread, AThrowingBodyIsReportedAsAPanic) {
    auto thread = spawn_sql_thread<int>(QueryId{}, []() -> int { throw std::runtime_error("boom"); });
    ASSERT_TRUE(thread);
    auto outcome = thread->join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "SQL worker panicked");
}

cpu_set_t own_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

// Started beside its caller, a thread is not left pinned there: it may run
// wherever its caller may, and the caller keeps its own set. Checked with
// the caller's whole set and with a narrowed one.
TEST(SqlThread, AThreadStartedBesideItsCallerMayRunWhereverTheCallerMay) {
    const cpu_set_t whole = own_processors();
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &whole)) {
            CPU_SET(cpu, &narrowed);
            ++taken;
        }
    }
    for (const cpu_set_t& caller : {whole, narrowed}) {
        ASSERT_EQ(sched_setaffinity(0, sizeof caller, &caller), 0);
        for (ThreadStart where : {ThreadStart::BesideCaller, ThreadStart::Anywhere}) {
            auto thread = spawn_sql_thread<cpu_set_t>(QueryId{}, [] { return own_processors(); }, where);
            ASSERT_TRUE(thread);
            auto inside = thread->join();
            ASSERT_TRUE(inside);
            EXPECT_TRUE(CPU_EQUAL(&*inside, &caller)) << CPU_COUNT(&*inside) << " of " << CPU_COUNT(&caller);
            const cpu_set_t after = own_processors();
            EXPECT_TRUE(CPU_EQUAL(&after, &caller));
        }
    }
    sched_setaffinity(0, sizeof whole, &whole);
}

struct Seen {
    pid_t tid = 0;
    std::optional<std::string> record;
    std::string os_name;
};

Seen seen_here() { return Seen{gettid(), current_sql_thread_name(), current_os_thread_name()}; }

// What a statement joined at once saw of its thread, and what its joiner
// sees after, on a joiner of `stack_bytes` named `name`. The joiner is a
// thread of its own, so its stack is known in every build (a sanitizer
// build's statements want four times the stack a main thread may have).
struct JoinerRun {
    std::size_t stack_bytes = 0;
    const char* name = nullptr;
    QueryId id{};
    Seen inside{};
    Seen after{};
};

JoinerRun run_on_joiner(std::size_t stack_bytes, const char* name, std::uint8_t id_byte) {
    JoinerRun run{.stack_bytes = stack_bytes, .name = name};
    run.id[0] = id_byte;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    EXPECT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
    pthread_t joiner;
    EXPECT_EQ(pthread_create(&joiner, &attr, [](void* out) -> void* {
        auto* into = static_cast<JoinerRun*>(out);
        pthread_setname_np(pthread_self(), into->name);
        auto thread = spawn_sql_thread<Seen>(into->id, seen_here, ThreadStart::OnJoiner);
        if (thread) {
            if (auto inside = thread->join()) into->inside = *inside;
        }
        into->after = seen_here();
        return nullptr;
    }, &run), 0);
    pthread_join(joiner, nullptr);
    pthread_attr_destroy(&attr);
    return run;
}

// A statement that waits for its joiner runs on the joining thread under the
// statement's names, and the joiner has its own names back after; a joiner
// with less than a statement thread's stack hands it to another thread.
TEST(SqlThread, AStatementJoinedAtOnceRunsOnItsJoinerUnderItsNames) {
    // The small joiner first: the C library hands a freed stack to a later
    // thread asking for up to four times less, never to one asking for more.
    const JoinerRun small = run_on_joiner(kSqlThreadStackBytes / 2, "joiner-small", 0x5d);
    EXPECT_NE(small.inside.tid, 0);
    EXPECT_NE(small.inside.tid, small.after.tid);
    EXPECT_EQ(small.inside.os_name, "rks-5d000000000");
    EXPECT_EQ(small.after.os_name, "joiner-small");

    const JoinerRun roomy = run_on_joiner(kSqlThreadStackBytes * 2, "joiner-roomy", 0x5c);
    EXPECT_EQ(roomy.inside.tid, roomy.after.tid);
    EXPECT_EQ(roomy.inside.record, sql_thread_full_name(roomy.id));
    EXPECT_EQ(roomy.inside.os_name, sql_thread_os_name(roomy.id));
    EXPECT_EQ(roomy.after.os_name, "joiner-roomy");
    EXPECT_FALSE(roomy.after.record);
}

// A statement that waits for its joiner still runs when its handle is let go
// unjoined, or replaced by another.
TEST(SqlThread, AStatementLetGoBeforeItsJoinStillRuns) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    const auto counting = [ran] {
        ++*ran;
        return 0;
    };
    {
        auto dropped = spawn_sql_thread<int>(QueryId{}, counting, ThreadStart::OnJoiner);
        ASSERT_TRUE(dropped);
        auto replaced = spawn_sql_thread<int>(QueryId{}, counting, ThreadStart::OnJoiner);
        ASSERT_TRUE(replaced);
        *replaced = std::move(*dropped);
    }
    for (int i = 0; i < 10000 && ran->load() < 2; ++i) usleep(1000);
    EXPECT_EQ(ran->load(), 2);
}

// A stream of prepared items; notes when it is destroyed.
struct ListStream {
    std::vector<std::optional<std::string>> items;  // nullopt-free; an "!" item stands for an error
    std::size_t at = 0;
    std::optional<std::string> next() { return at < items.size() ? items[at++] : std::nullopt; }
};

struct Companion {
    std::shared_ptr<int> released;
    Companion(Companion&&) = default;
    explicit Companion(std::shared_ptr<int> counter) : released(std::move(counter)) {}
    ~Companion() {
        if (released) ++*released;
    }
};

TEST(KeepAliveStream, ReleasesItsCompanionAtTheEnd) {
    auto released = std::make_shared<int>(0);
    KeepAliveStream<std::string, ListStream, Companion> empty(ListStream{}, Companion(released));
    EXPECT_EQ(*released, 0);
    EXPECT_FALSE(empty.next());
    EXPECT_EQ(*released, 1);
    EXPECT_TRUE(empty.ended());

    KeepAliveStream<std::string, ListStream, Companion> three(ListStream{{"a", "b", "c", "error: x"}},
                                                              Companion(released));
    std::vector<std::string> seen;
    while (auto item = three.next()) {
        seen.push_back(*item);
        EXPECT_EQ(*released, 1);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "error: x"}));
    EXPECT_EQ(*released, 2);
    EXPECT_THROW(three.next(), std::logic_error);
}

}  // namespace
}  // namespace rerazuder::query
