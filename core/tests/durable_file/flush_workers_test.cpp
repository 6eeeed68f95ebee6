// The helper threads beside a round of flushes: every item of a round runs
// once however many rounds run at once, the call returns only after every
// helper that joined has left, and a forked child gets helpers of its own.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "core/src/durable_file/flush_workers.h"

namespace rerazuder::core {
namespace {

// A round of `items` items on the caller and `helpers` helpers: how many
// times each item ran, and whether a helper was still inside when the call
// returned.
struct RoundOutcome {
    std::vector<int> runs;
    bool helper_inside_after_return = false;
};

RoundOutcome run_round(std::size_t items, std::size_t helpers) {
    RoundOutcome outcome;
    outcome.runs.assign(items, 0);
    std::vector<std::atomic<int>> counts(items);
    std::atomic<std::size_t> next{0};
    std::atomic<int> inside{0};
    run_beside_flush_workers(helpers, [&] {
        inside.fetch_add(1);
        for (std::size_t i = next.fetch_add(1); i < items; i = next.fetch_add(1)) counts[i].fetch_add(1);
        inside.fetch_sub(1);
    });
    outcome.helper_inside_after_return = inside.load() != 0;
    for (std::size_t i = 0; i < items; ++i) outcome.runs[i] = counts[i].load();
    return outcome;
}

TEST(FlushWorkersTest, EveryItemRunsOnceWhileRoundsRunAtOnce) {
    constexpr std::size_t kCallers = 6;
    constexpr int kRounds = 60;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                // Rounds of 0 to 40 items with 0 to 7 helpers.
                const std::size_t items = (c * 7 + static_cast<std::size_t>(r) * 3) % 41;
                const std::size_t helpers = (c + static_cast<std::size_t>(r)) % 8;
                RoundOutcome outcome = run_round(items, helpers);
                if (outcome.helper_inside_after_return) wrong.fetch_add(1);
                for (int runs : outcome.runs) {
                    if (runs != 1) wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A round whose work waits until a second runner has joined it: it ends
// only if a helper runs beside the caller.
bool helper_joined() {
    std::atomic<int> arrived{0};
    run_beside_flush_workers(3, [&] {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
    });
    return arrived.load() >= 2;
}

TEST(FlushWorkersTest, AForkedChildGetsHelpersOfItsOwn) {
    // The parent has run a round with helpers before the fork.
    ASSERT_TRUE(helper_joined());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child left without helpers would wait here forever: the alarm
        // ends it instead, and the parent sees the signal.
        ::alarm(60);
        ::_exit(helper_joined() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace rerazuder::core
