#include "core/src/execution/cancellation_scope.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/tests/execution/fake_monotonic_clock.h"

namespace rerazuder::core {
namespace {

using namespace std::chrono_literals;
using test::FakeMonotonicClock;

// The outcome of a check as one comparable value.
std::string outcome(const CancellationScope& scope) {
    const auto r = check_cancellation(scope);
    return r ? "ok" : r.error().message();
}

constexpr const char* kCancelled = "execution cancelled";
constexpr const char* kDeadline = "execution deadline exceeded";

struct ScopeFixture : ::testing::Test {
    std::shared_ptr<FakeMonotonicClock> clock = std::make_shared<FakeMonotonicClock>();

    CancellationScope root(std::optional<Instant> deadline = std::nullopt) {
        return new_cancellation_scope(deadline, clock);
    }
};

TEST_F(ScopeFixture, UntouchedScopeWithoutDeadlineSucceeds) {
    const auto scope = root();
    EXPECT_EQ(outcome(scope), "ok");
    EXPECT_EQ(scope.remaining(), std::nullopt);
    EXPECT_EQ(scope.cancel_reason(), CancellationReason::None);
    EXPECT_EQ(poll_cancellation(scope), CancellationReason::None);
}

TEST_F(ScopeFixture, EachReasonMapsToItsError) {
    struct Case {
        CancellationReason reason;
        const char* outcome;
    };
    const Case cases[] = {
        {CancellationReason::None, "ok"},
        {CancellationReason::ClientRequest, kCancelled},
        {CancellationReason::Deadline, kDeadline},
        {CancellationReason::ClientDisconnected, kCancelled},
        {CancellationReason::SessionClosed, kCancelled},
        {CancellationReason::ServerShutdown, kCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.reason));
        const auto scope = root();
        scope.cancel(c.reason);
        EXPECT_EQ(outcome(scope), c.outcome);
        EXPECT_EQ(scope.cancel_reason(), c.reason);
    }
}

TEST_F(ScopeFixture, PlainCancelIsAClientRequestAndUnknownReasonsCancelNothing) {
    const auto scope = root();
    scope.cancel(static_cast<CancellationReason>(6));
    scope.cancel(static_cast<CancellationReason>(255));
    EXPECT_EQ(outcome(scope), "ok");
    EXPECT_EQ(scope.cancel_reason(), CancellationReason::None);
    scope.cancel();
    EXPECT_EQ(scope.cancel_reason(), CancellationReason::ClientRequest);
    EXPECT_EQ(outcome(scope), kCancelled);
}

TEST_F(ScopeFixture, FirstCancelWinsAndCopiesShareTheToken) {
    const auto scope = root();
    const auto copy = scope;
    copy.cancel(CancellationReason::SessionClosed);
    scope.cancel(CancellationReason::ClientRequest);
    scope.cancel(CancellationReason::Deadline);
    EXPECT_EQ(scope.cancel_reason(), CancellationReason::SessionClosed);
    EXPECT_EQ(outcome(scope), kCancelled);
}

TEST_F(ScopeFixture, OnlyARootNoOtherScopeSharesStartsAgain) {
    // Each case: whether the scope under test may start again while the
    // others it made stay alive.
    struct Case {
        const char* what;
        bool renews;
    };
    const Case cases[] = {{"alone", true}, {"copied", false}, {"with a child", false}, {"a child", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto parent = root(Instant{} + 5s);
        std::optional<CancellationScope> other;
        CancellationScope* tested = &parent;
        const std::string_view what = c.what;
        if (what == "copied") other = parent;
        if (what == "with a child") other = parent.with_deadline(std::nullopt);
        if (what == "a child") {
            other = parent.with_deadline(std::nullopt);
            tested = &*other;
        }
        tested->cancel(CancellationReason::SessionClosed);
        ASSERT_EQ(tested->renew_alone(Instant{} + 9s), c.renews);
        if (c.renews) {
            EXPECT_EQ(tested->cancel_reason(), CancellationReason::None);
            EXPECT_EQ(outcome(*tested), "ok");
            EXPECT_EQ(tested->deadline(), Instant{} + 9s);
            // Cancelled again from the first reason on, and the deadline
            // given counts.
            tested->cancel(CancellationReason::ClientDisconnected);
            EXPECT_EQ(tested->cancel_reason(), CancellationReason::ClientDisconnected);
            ASSERT_TRUE(tested->renew_alone(std::nullopt));
            EXPECT_EQ(tested->deadline(), std::nullopt);
            ASSERT_TRUE(tested->renew_alone(Instant{} + 1s));
            clock->advance(2s);
            EXPECT_EQ(outcome(*tested), kDeadline);
        } else {
            // Nothing changed for anyone sharing it.
            EXPECT_EQ(tested->cancel_reason(), CancellationReason::SessionClosed);
            EXPECT_EQ(tested->deadline(), Instant{} + 5s);
            if (what == "copied") EXPECT_EQ(other->cancel_reason(), CancellationReason::SessionClosed);
        }
    }
}

TEST_F(ScopeFixture, EarliestCancellationInTheFamilyDecides) {
    const auto parent = root();
    const auto child = parent.with_deadline(std::nullopt);
    const auto grandchild = child.with_deadline(std::nullopt);

    grandchild.cancel(CancellationReason::ServerShutdown);
    EXPECT_EQ(parent.cancel_reason(), CancellationReason::None) << "a child's cancel must not reach its parent";
    EXPECT_EQ(child.cancel_reason(), CancellationReason::None);

    parent.cancel(CancellationReason::ClientDisconnected);
    // The grandchild was cancelled first, so its own reason stays the earliest.
    EXPECT_EQ(grandchild.cancel_reason(), CancellationReason::ServerShutdown);
    EXPECT_EQ(child.cancel_reason(), CancellationReason::ClientDisconnected);
    EXPECT_EQ(parent.cancel_reason(), CancellationReason::ClientDisconnected);
}

TEST_F(ScopeFixture, PassedDeadlineIsRecordedAndOutranksLaterCancels) {
    const auto scope = root(clock->at(10ms));
    EXPECT_EQ(outcome(scope), "ok");
    EXPECT_EQ(scope.remaining(), 10ms);
    clock->advance(10ms);
    EXPECT_EQ(scope.remaining(), 0ns);
    EXPECT_EQ(scope.cancel_reason(), CancellationReason::None) << "the deadline is recorded only by a check";
    EXPECT_EQ(outcome(scope), kDeadline);
    scope.cancel(CancellationReason::ClientRequest);
    EXPECT_EQ(outcome(scope), kDeadline);
    EXPECT_EQ(scope.cancel_reason(), CancellationReason::Deadline);
}

TEST_F(ScopeFixture, ParentCancelAndChildDeadlineRaceByOrderOfRecording) {
    {
        const auto parent = root();
        const auto child = parent.with_deadline(clock->at(5ms));
        parent.cancel(CancellationReason::ClientRequest);
        clock->advance(5ms);
        EXPECT_EQ(outcome(child), kCancelled);
    }
    {
        const auto parent = root();
        const auto child = parent.with_deadline(clock->at(5ms));
        clock->advance(5ms);
        EXPECT_EQ(outcome(child), kDeadline);  // records the deadline first
        parent.cancel(CancellationReason::ClientRequest);
        EXPECT_EQ(outcome(child), kDeadline);
        EXPECT_EQ(outcome(parent), kCancelled);
    }
}

TEST_F(ScopeFixture, ChildDeadlineIsNeverLaterThanTheParents) {
    const Instant early = clock->at(1s);
    const Instant late = clock->at(2s);
    struct Case {
        const char* what;
        std::optional<Instant> parent;
        std::optional<Instant> given;
        std::optional<Instant> expected;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"parent only", early, std::nullopt, early},
        {"given only", std::nullopt, late, late},
        {"given later", early, late, early},
        {"given earlier", late, early, early},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(root(c.parent).with_deadline(c.given).deadline(), c.expected);
    }
}

TEST_F(ScopeFixture, CancelledWaitReturnsWhenAnotherThreadCancels) {
    const auto parent = root();
    const auto child = parent.with_deadline(std::nullopt);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        child.cancelled();
        done = true;
    });
    parent.cancel(CancellationReason::None);  // wakes nobody, changes nothing
    EXPECT_EQ(child.cancel_reason(), CancellationReason::None);
    parent.cancel(CancellationReason::SessionClosed);
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(outcome(child), kCancelled);
}

// The scheduler state of thread `tid` of this process ('R' running, 'S'
// asleep in the kernel, ...), or 0 when it cannot be read.
char thread_state(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const std::size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() ? text[name_end + 2] : '\0';
}

TEST(CancelledWaitTest, FarDeadlineWaitsForTheCancel) {
    // A deadline at the clock's maximum must not make the wait's timer
    // overflow and record a deadline that has not passed.
    const auto scope = new_cancellation_scope(Instant::max());
    std::atomic<pid_t> waiter_tid{0};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        waiter_tid = ::gettid();
        waiter_tid.notify_one();
        scope.cancelled();
        returned = true;
    });
    waiter_tid.wait(0);
    // Past this point the waiter sleeps in the kernel only inside the wait
    // for a cancel; a timer that fires at once makes it return instead.
    // Cancelling before it sleeps would let a broken timer go unnoticed.
    char state = thread_state(waiter_tid);
    while (state != 'S' && state != '\0' && !returned) {
        std::this_thread::yield();
        state = thread_state(waiter_tid);
    }
    EXPECT_FALSE(returned) << "the wait ended without a cancel";
    EXPECT_TRUE(returned || state == 'S') << "the waiter's state could not be read";
    EXPECT_EQ(scope.cancel_reason(), CancellationReason::None);
    scope.cancel(CancellationReason::ClientRequest);
    waiter.join();
    EXPECT_EQ(outcome(scope), kCancelled);
}

TEST(CancelledWaitTest, DeadlineWaitRecordsTheDeadline) {
    const auto start = std::chrono::steady_clock::now();
    const auto scope = new_cancellation_scope(start + 50ms);
    scope.cancelled();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(scope.cancel_reason(), CancellationReason::Deadline);
    EXPECT_EQ(outcome(scope), kDeadline);
}

}  // namespace
}  // namespace rerazuder::core
