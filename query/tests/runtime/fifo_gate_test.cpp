#include "query/src/runtime/fifo_gate.h"

#include <gtest/gtest.h>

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
