#include "query/src/runtime/fifo_gate.h"

#include <algorithm>

#include <fmt/format.h>

namespace rerazuder::query {

GatePermit& GatePermit::operator=(GatePermit&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
    }
    return *this;
}

void GatePermit::release() {
    if (auto gate = std::move(gate_)) gate->give_back();
}

void GatePermit::park_in_result(std::thread::id submitter) {
    if (gate_) gate_->park(submitter);
}

std::shared_ptr<FifoGate> FifoGate::create() { return std::make_shared<FifoGate>(); }

bool FifoGate::try_take_free(const QueryId& holder) {
    std::uint64_t clear = 0;
    if (!word_.compare_exchange_strong(clear, kHeld)) return false;
    holder_id_ = holder;
    return true;
}

GateAcquisition FifoGate::acquire(QueryControl& query) {
    GateAcquisition out;
    // A free permit nobody waits for: the wait's first check, in its fair
    // order, without the room's lock, registering on the query or queueing.
    if (word_.load() == 0) {
        if (coin_flip() && wait_detail::query_triggered(query)) {
            out.end = GateAcquisition::End::Cancelled;
            return out;
        }
        if (try_take_free(query.query_id())) {
            out.end = GateAcquisition::End::Permit;
            out.permit = GatePermit(shared_from_this());
            return out;
        }
    }
    std::uint64_t ticket;
    {
        std::lock_guard lock(room_.mutex());
        // Given back since the look above, with nobody queued meanwhile.
        if (try_take_free(query.query_id())) {
            out.end = GateAcquisition::End::Permit;
            out.permit = GatePermit(shared_from_this());
            return out;
        }
        ticket = next_ticket_++;
        queue_.push_back(ticket);
        // Counted before the first check, so a give-back from here on sees
        // a waiter to wake.
        word_.fetch_add(kOneWaiter);
    }
    const std::thread::id submitter = query.identity().registered_by;
    bool ended = false;
    const WaitEnd end = room_.wait(query, WaitOrder::Fair, [&] {
        const std::uint64_t word = word_.load();
        if ((word & kClosed) != 0) {
            out.end = GateAcquisition::End::Closed;
            ended = true;
        } else if ((word & kHeld) != 0 && parked_for_.load() == submitter) {
            out.end = GateAcquisition::End::Refused;
            out.refusal = fmt::format("query {} would wait for query {}, whose result this thread has not taken",
                                      query_id_to_string(query.query_id()), query_id_to_string(holder_id_));
            ended = true;
        } else if ((word & kHeld) == 0 && queue_.front() == ticket) {
            // Nobody can take it meanwhile: the word counts this waiter, and
            // every other taker is queued behind the room's lock.
            word_.fetch_add(kHeld - kOneWaiter);
            holder_id_ = query.query_id();
            out.end = GateAcquisition::End::Permit;
            queue_.pop_front();
            return true;
        }
        return ended;
    });
    if (out.end == GateAcquisition::End::Permit && end == WaitEnd::Ready) {
        out.permit = GatePermit(shared_from_this());
        return out;
    }
    if (end == WaitEnd::Cancelled) out.end = GateAcquisition::End::Cancelled;
    {
        std::lock_guard lock(room_.mutex());
        std::erase(queue_, ticket);
        word_.fetch_sub(kOneWaiter);
    }
    // The waiter behind this one may be first now.
    room_.notify_all();
    return out;
}

void FifoGate::give_back() {
    parked_for_.store(std::thread::id{});
    // A waiter counted after this sees the permit free at its first check.
    const std::uint64_t before = word_.fetch_and(~kHeld);
    if (before >= kOneWaiter) room_.notify_all();
}

void FifoGate::park(std::thread::id submitter) {
    parked_for_.store(submitter);
    // Only a queued waiter tests whom the permit is parked for; one counted
    // after this reads the parking at its first check.
    if (word_.load() >= kOneWaiter) room_.notify_all();
}

void FifoGate::close() {
    {
        std::lock_guard lock(room_.mutex());
        word_.fetch_or(kClosed);
    }
    room_.notify_all();
}

std::size_t FifoGate::waiting() {
    std::lock_guard lock(room_.mutex());
    return queue_.size();
}

bool FifoGate::permit_available() { return (word_.load() & kHeld) == 0; }

}  // namespace rerazuder::query
