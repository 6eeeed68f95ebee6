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

GateAcquisition FifoGate::acquire(QueryControl& query) {
    GateAcquisition out;
    std::uint64_t ticket;
    {
        std::lock_guard lock(room_.mutex());
        // A free permit nobody waits for: the wait's first check, in its
        // fair order, without registering on the query or queueing.
        if (!closed_ && !holder_ && queue_.empty()) {
            if (coin_flip() && wait_detail::query_triggered(query)) {
                out.end = GateAcquisition::End::Cancelled;
                return out;
            }
            holder_ = Holder{query.query_id(), std::nullopt};
            out.end = GateAcquisition::End::Permit;
            out.permit = GatePermit(shared_from_this());
            return out;
        }
        ticket = next_ticket_++;
        queue_.push_back(ticket);
    }
    const std::thread::id submitter = query.identity().registered_by;
    bool ended = false;
    const WaitEnd end = room_.wait(query, WaitOrder::Fair, [&] {
        if (closed_) {
            out.end = GateAcquisition::End::Closed;
            ended = true;
        } else if (holder_ && holder_->parked_for == submitter) {
            out.end = GateAcquisition::End::Refused;
            out.refusal = fmt::format("query {} would wait for query {}, whose result this thread has not taken",
                                      query_id_to_string(query.query_id()), query_id_to_string(holder_->query_id));
            ended = true;
        } else if (!holder_ && queue_.front() == ticket) {
            holder_ = Holder{query.query_id(), std::nullopt};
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
    }
    // The waiter behind this one may be first now.
    room_.notify_all();
    return out;
}

void FifoGate::give_back() {
    bool waiters = false;
    {
        std::lock_guard lock(room_.mutex());
        holder_.reset();
        // A later arrival queues under this lock and then sees the permit free.
        waiters = !queue_.empty();
    }
    if (waiters) room_.notify_all();
}

void FifoGate::park(std::thread::id submitter) {
    bool waiters = false;
    {
        std::lock_guard lock(room_.mutex());
        if (holder_) holder_->parked_for = submitter;
        // Only a queued waiter tests whom the permit is parked for.
        waiters = !queue_.empty();
    }
    if (waiters) room_.notify_all();
}

void FifoGate::close() {
    {
        std::lock_guard lock(room_.mutex());
        closed_ = true;
    }
    room_.notify_all();
}

std::size_t FifoGate::waiting() {
    std::lock_guard lock(room_.mutex());
    return queue_.size();
}

bool FifoGate::permit_available() {
    std::lock_guard lock(room_.mutex());
    return !holder_;
}

}  // namespace rerazuder::query
