#include "core/src/database/change_events.h"

#include <utility>

#include "core/src/database/database.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

ChangeEventReceiver::ChangeEventReceiver(ChangeEventReceiver&& other) noexcept
    : queue_(std::move(other.queue_)), next_sequence_(other.next_sequence_), missed_(other.missed_) {}

ChangeEventReceiver::~ChangeEventReceiver() {
    if (!queue_) return;
    const std::lock_guard lock(queue_->mu);
    // Nobody is left to read what is kept: let it go.
    if (--queue_->receivers == 0) {
        queue_->first_sequence = queue_->next_sequence;
        queue_->events.clear();
    }
}

std::optional<ChangeEvent> ChangeEventReceiver::try_receive() {
    if (!queue_) platform::invariant_failed("a moved-from change event receiver was read");
    const std::lock_guard lock(queue_->mu);
    if (next_sequence_ < queue_->first_sequence) {
        missed_ += queue_->first_sequence - next_sequence_;
        next_sequence_ = queue_->first_sequence;
    }
    if (next_sequence_ == queue_->next_sequence) return std::nullopt;
    ChangeEvent event = queue_->events[next_sequence_ - queue_->first_sequence];
    ++next_sequence_;
    return event;
}

ChangeEventBroadcast::ChangeEventBroadcast(std::size_t capacity)
    : queue_(std::make_shared<change_events_detail::Queue>(capacity)) {
    if (capacity == 0) platform::invariant_failed("a change event broadcast needs a capacity");
}

bool ChangeEventBroadcast::send(ChangeEvent event) {
    const std::lock_guard lock(queue_->mu);
    if (queue_->receivers == 0) return false;
    queue_->events.push_back(std::move(event));
    ++queue_->next_sequence;
    if (queue_->events.size() > queue_->capacity) {
        queue_->events.pop_front();
        ++queue_->first_sequence;
    }
    return true;
}

ChangeEventReceiver ChangeEventBroadcast::subscribe() {
    const std::lock_guard lock(queue_->mu);
    ++queue_->receivers;
    return ChangeEventReceiver(queue_, queue_->next_sequence);
}

void Database::notify(std::string_view channel, std::optional<std::string> payload) const {
    // Without a listener the notification is simply lost.
    (void)core_->change_events().send(
        ChangeEvent{"notify", std::string(channel), std::move(payload), core_->data_version()});
}

}  // namespace rerazuder::core
