#include "query/src/runtime/fifo_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

using namespace std::chrono_literals;
using test::RegistryFixture;

void wait_for_waiters(FifoGate& gate, std::size_t n) {
    while (gate.waiting() != n) std::this_thread::yield();
}

TEST(FifoGate, WaitersAreServedInArrivalOrder) {
    RegistryFixture f;
    auto gate = FifoGate::create();
    auto first = f.add();
    GateAcquisition held = gate->acquire(*first.control);
    ASSERT_EQ(held.end, GateAcquisition::End::Permit);

    constexpr std::size_t kWaiters = 6;
    std::mutex order_mu;
    std::vector<std::size_t> order;
    std::vector<std::thread> threads;
    std::vector<RegisteredQuery> queries;
    for (std::size_t i = 0; i < kWaiters; ++i) queries.push_back(f.add());
    for (std::size_t i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            GateAcquisition got = gate->acquire(*queries[i].control);
            ASSERT_EQ(got.end, GateAcquisition::End::Permit);
            std::lock_guard lock(order_mu);
            order.push_back(i);
        });
        wait_for_waiters(*gate, i + 1);
    }
    held.permit.release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(gate->permit_available());
}

TEST(FifoGate, CancellationAndDeadlineEndAQueuedWaitWithoutAPermit) {
    RegistryFixture f;
    auto gate = FifoGate::create();
    auto holder = f.add();
    GateAcquisition held = gate->acquire(*holder.control);
    for (bool by_deadline : {false, true}) {
        SCOPED_TRACE(by_deadline ? "deadline" : "cancel");
        auto waiter = by_deadline ? f.add_timeout(5s) : f.add();
        GateAcquisition got;
        std::thread t([&] { got = gate->acquire(*waiter.control); });
        wait_for_waiters(*gate, 1);
        if (by_deadline) {
            f.clock->advance(6s);
        } else {
            EXPECT_EQ(waiter.control->request_cancel(core::CancellationReason::ClientRequest), CancelOutcome::Accepted);
        }
        t.join();
        EXPECT_EQ(got.end, GateAcquisition::End::Cancelled);
        EXPECT_EQ(gate->waiting(), 0u);
    }
    // The holder is undisturbed, and the next waiter still gets the permit.
    EXPECT_FALSE(gate->permit_available());
    held.permit.release();
    auto next = f.add();
    EXPECT_EQ(gate->acquire(*next.control).end, GateAcquisition::End::Permit);
}

TEST(FifoGate, AWaitBehindTheSubmittersOwnUntakenResultIsRefused) {
    RegistryFixture f;
    auto gate = FifoGate::create();
    auto first = f.add();
    GateAcquisition held = gate->acquire(*first.control);
    // Queued before the first result is parked: refused once it is.
    auto second = f.add();
    GateAcquisition got;
    std::thread t([&] { got = gate->acquire(*second.control); });
    wait_for_waiters(*gate, 1);
    held.permit.park_in_result(first.control->identity().registered_by);
    t.join();
    ASSERT_EQ(got.end, GateAcquisition::End::Refused);
    EXPECT_EQ(got.refusal, "query " + query_id_to_string(second.control->query_id()) + " would wait for query " +
                               query_id_to_string(first.control->query_id()) +
                               ", whose result this thread has not taken");
    // Another thread's statement just waits.
    RegisteredQuery other;
    std::thread([&] { other = f.add(); }).join();
    GateAcquisition waited;
    std::thread w([&] { waited = gate->acquire(*other.control); });
    wait_for_waiters(*gate, 1);
    held.permit.release();
    w.join();
    EXPECT_EQ(waited.end, GateAcquisition::End::Permit);
}

// Many threads taking and giving back at once, some finding the permit
// free and some queueing: never two holders, every acquisition served, and
// the gate left free and empty.
TEST(FifoGate, ContendedTakersNeverHoldThePermitTogether) {
    RegistryFixture f;
    auto gate = FifoGate::create();
    constexpr int kThreads = 6;
    constexpr int kRounds = 3000;
    std::vector<RegisteredQuery> queries;
    for (int i = 0; i < kThreads; ++i) queries.push_back(f.add());
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                GateAcquisition got = gate->acquire(*queries[t].control);
                if (got.end != GateAcquisition::End::Permit) continue;
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                if (r % 7 == 0) std::this_thread::yield();  // let others queue behind it
                inside.fetch_sub(1);
                served.fetch_add(1);
                got.permit.release();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(served.load(), kThreads * kRounds);
    EXPECT_TRUE(gate->permit_available());
    EXPECT_EQ(gate->waiting(), 0u);
}

// A statement of the submitter arriving after its earlier result parked the
// permit is refused at once; once the result gives the permit back, the
// parking is forgotten and the same submitter takes the permit.
TEST(FifoGate, AParkingSeenByALaterArrivalAndForgottenAtTheGiveBack) {
    RegistryFixture f;
    auto gate = FifoGate::create();
    auto first = f.add();
    GateAcquisition held = gate->acquire(*first.control);
    ASSERT_EQ(held.end, GateAcquisition::End::Permit);
    held.permit.park_in_result(first.control->identity().registered_by);
    auto second = f.add();
    GateAcquisition refused = gate->acquire(*second.control);
    ASSERT_EQ(refused.end, GateAcquisition::End::Refused);
    EXPECT_NE(refused.refusal.find(query_id_to_string(first.control->query_id())), std::string::npos);
    EXPECT_EQ(gate->waiting(), 0u);
    EXPECT_FALSE(gate->permit_available());
    held.permit.release();
    GateAcquisition again = gate->acquire(*second.control);
    ASSERT_EQ(again.end, GateAcquisition::End::Permit);
    // Held now without parking: another thread's statement waits, and the
    // submitter's own next one is not refused for a parking long gone.
    GateAcquisition waited;
    RegisteredQuery other;
    std::thread([&] { other = f.add(); }).join();
    std::thread w([&] { waited = gate->acquire(*other.control); });
    wait_for_waiters(*gate, 1);
    again.permit.release();
    w.join();
    ASSERT_EQ(waited.end, GateAcquisition::End::Permit);
    waited.permit.release();
    EXPECT_TRUE(gate->permit_available());
}

// A free permit nobody waits for and a query already cancelled: the coin
// decides, so over many acquisitions both ends come; a cancelled one holds
// nothing and leaves the gate as it was, and a permit is returned whole.
TEST(FifoGate, AFreePermitAndACancellationAreServedInFairOrder) {
    RegistryFixture f;
    auto gate = FifoGate::create();
    auto query = f.add();
    ASSERT_EQ(query.control->request_cancel(core::CancellationReason::ClientRequest), CancelOutcome::Accepted);
    int permits = 0;
    int cancelled = 0;
    for (int i = 0; i < 200; ++i) {
        GateAcquisition got = gate->acquire(*query.control);
        if (got.end == GateAcquisition::End::Permit) {
            ++permits;
            EXPECT_FALSE(gate->permit_available());
            got.permit.release();
        } else {
            ASSERT_EQ(got.end, GateAcquisition::End::Cancelled);
            EXPECT_FALSE(got.permit.held());
            ++cancelled;
        }
        ASSERT_TRUE(gate->permit_available());
        ASSERT_EQ(gate->waiting(), 0u);
    }
    EXPECT_GT(permits, 0);
    EXPECT_GT(cancelled, 0);
}

TEST(FifoGate, AClosedGateGivesNoPermit) {
    RegistryFixture f;
    auto gate = FifoGate::create();
    gate->close();
    auto query = f.add();
    EXPECT_EQ(gate->acquire(*query.control).end, GateAcquisition::End::Closed);
}

}  // namespace
}  // namespace rerazuder::query
