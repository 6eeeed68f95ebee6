#pragma once

// The database's broadcast of change events to its listeners (today the
// notifications of NOTIFY). The queue has a fixed capacity and a send never
// waits: an event sent while no receiver is attached is refused, and a
// receiver that falls more than the capacity behind loses the oldest events
// it has not read. Its mutex is a leaf, held only to add or copy one event.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rerazuder::core {

// Events a receiver may fall behind by before it loses the oldest.
inline constexpr std::size_t kChangeEventCapacity = 256;

struct ChangeEvent {
    // "notify" for a notification.
    std::string op;
    // The channel of a notification.
    std::string name;
    std::optional<std::string> payload;
    // The visible epoch when the event was sent.
    std::uint64_t epoch = 0;

    friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};

namespace change_events_detail {
// Shared by the broadcast and its receivers, so a receiver may outlive the
// database. The kept events are numbered first_sequence, first_sequence + 1,
// ..., next_sequence - 1.
struct Queue {
    explicit Queue(std::size_t capacity) : capacity(capacity) {}

    std::mutex mu;
    const std::size_t capacity;
    std::deque<ChangeEvent> events;
    std::uint64_t first_sequence = 0;
    std::uint64_t next_sequence = 0;
    std::size_t receivers = 0;
};
}  // namespace change_events_detail

// One listener's place in the broadcast: it reads every event sent after it
// subscribed, in order, unless it fell too far behind. Detaches when dropped.
class ChangeEventReceiver {
public:
    ChangeEventReceiver(ChangeEventReceiver&& other) noexcept;
    ChangeEventReceiver& operator=(ChangeEventReceiver&&) = delete;
    ChangeEventReceiver(const ChangeEventReceiver&) = delete;
    ChangeEventReceiver& operator=(const ChangeEventReceiver&) = delete;
    ~ChangeEventReceiver();

    // The oldest event not read yet that the queue still keeps; none when
    // the receiver has read everything sent so far. Never waits.
    std::optional<ChangeEvent> try_receive();
    // Events this receiver lost by falling behind, over its lifetime.
    std::uint64_t missed() const { return missed_; }

private:
    friend class ChangeEventBroadcast;
    ChangeEventReceiver(std::shared_ptr<change_events_detail::Queue> queue, std::uint64_t next_sequence)
        : queue_(std::move(queue)), next_sequence_(next_sequence) {}

    std::shared_ptr<change_events_detail::Queue> queue_;
    std::uint64_t next_sequence_;
    std::uint64_t missed_ = 0;
};

class ChangeEventBroadcast {
public:
    explicit ChangeEventBroadcast(std::size_t capacity = kChangeEventCapacity);
    ChangeEventBroadcast(const ChangeEventBroadcast&) = delete;
    ChangeEventBroadcast& operator=(const ChangeEventBroadcast&) = delete;

    // Queues `event` for every attached receiver, dropping the oldest kept
    // event beyond the capacity; false (the event discarded) when no
    // receiver is attached.
    bool send(ChangeEvent event);
    // A receiver of the events sent from now on.
    ChangeEventReceiver subscribe();

private:
    std::shared_ptr<change_events_detail::Queue> queue_;
};

}  // namespace rerazuder::core
