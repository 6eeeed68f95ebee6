#pragma once

// A semaphore of one permit whose waiters are served in arrival order, with
// a cancellable acquisition and an owned permit that can travel with a
// statement's result. It knows who holds the permit, so a statement that
// would wait behind a result its own submitting thread has not taken is
// refused at once instead of waiting forever.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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
    ~GatePermit() { release(); }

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
    struct Holder {
        QueryId query_id{};
        std::optional<std::thread::id> parked_for;
    };
    void give_back();
    void park(std::thread::id submitter);

    WaitRoom room_;
    bool closed_ = false;
    std::optional<Holder> holder_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
};

}  // namespace rerazuder::query
