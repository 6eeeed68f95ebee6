#include "core/src/database/commit_notifications.h"

#include <algorithm>
#include <utility>

namespace rerazuder::core {

void CommitNotifications::epoch_published(uint64_t table_id, uint64_t epoch) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        // Publications of one table may be reported out of epoch order.
        uint64_t& newest = pending_[table_id];
        newest = std::max(newest, epoch);
    }
    cv_.notify_all();
}

std::map<uint64_t, uint64_t> CommitNotifications::next_published() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !pending_.empty() || closed_; });
    return std::exchange(pending_, {});
}

void CommitNotifications::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

}  // namespace rerazuder::core
