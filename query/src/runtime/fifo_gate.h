#pragma once

// A semaphore of one permit whose waiters are served in arrival order, with
// a cancellable acquisition and an owned permit that can travel with a
// statement's result. It knows who holds the permit, so a statement that
// would wait behind a result its own submitting thread has not taken is
// refused at once instead of waiting forever.
//
// Taking and giving back a permit nobody waits for is one atomic operation
// on the gate's word (held, closed, and the number queued); the room's lock
// is taken only by a waiter, by whoever must wake one, and by close().

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "query/src/runtime/cancellable_wait.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

class FifoGate;

// Gives its permit back when released or destroyed.
class GatePermit {
public:
    GatePermit() = default;
    GatePermit(GatePermit&& other) noexcept = default;
    GatePermit& operator=(GatePermit&& other) noexcept;
    GatePermit(const GatePermit&) = delete;
    GatePermit& operator=(const GatePermit&) = delete;
    // A permit moved from (or given back) holds nothing to release.
    ~GatePermit() {
        if (gate_) release();
    }

    bool held() const { return gate_ != nullptr; }
    void release();
    // The permit now waits in a result that `submitter` has still to take.
    void park_in_result(std::thread::id submitter);

private:
    friend class FifoGate;
    explicit GatePermit(std::shared_ptr<FifoGate> gate) : gate_(std::move(gate)) {}
    std::shared_ptr<FifoGate> gate_;
};

struct GateAcquisition {
    enum class End : std::uint8_t { Permit, Cancelled, Closed, Refused };
    End end = End::Cancelled;
    GatePermit permit;
    // Refused: the InvalidQueryState text.
    std::string refusal;
};

class FifoGate : public std::enable_shared_from_this<FifoGate> {
public:
    static std::shared_ptr<FifoGate> create();

    // Fair between the permit and the query's cancellation. A cancelled or
    // refused waiter leaves the queue without a permit.
    GateAcquisition acquire(QueryControl& query);
    // Every current and later acquisition ends Closed.
    void close();

    std::size_t waiting();
    bool permit_available();

private:
    friend class GatePermit;
    static constexpr std::uint64_t kHeld = 1;
    static constexpr std::uint64_t kClosed = 2;
    static constexpr std::uint64_t kOneWaiter = 4;

    // Takes the permit when the word is all clear: not held, not closed and
    // nobody queued (a newcomer never passes a waiter).
    bool try_take_free(const QueryId& holder);
    void give_back();
    void park(std::thread::id submitter);

    WaitRoom room_;
    // kHeld | kClosed | queued * kOneWaiter; the queued count changes only
    // under the room's lock, in step with queue_.
    std::atomic<std::uint64_t> word_{0};
    // The holder's query, written by whoever takes the permit: a waiter
    // reads it only once it saw the permit parked for its submitter, which
    // the holder publishes after writing it.
    QueryId holder_id_{};
    // The submitter whose untaken result holds the permit; none (a default
    // id) when not parked.
    std::atomic<std::thread::id> parked_for_{};
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
};

}  // namespace rerazuder::query
