#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

Result<uint64_t> SyncCoordinator::sync_wal_or_poison(WalLock& log, uint64_t position) {
    std::lock_guard syncing(sync_mu_);
    if (poisoned_.load()) return fail(Error::other("database poisoned by fsync error"));
    std::lock_guard lock(log.mutex);
    if (log.wal.durable_watermark() >= position) return log.wal.durable_watermark();
    auto watermark = log.wal.sync();
    if (!watermark) poisoned_.store(true);
    return watermark;
}

uint64_t CommitVisibility::visible_epoch() const {
    std::lock_guard lock(mu_);
    return visible_;
}

void CommitVisibility::resolve(uint64_t epoch) {
    std::lock_guard lock(mu_);
    if (epoch <= visible_) return;
    resolved_ahead_.insert(epoch);
    while (!resolved_ahead_.empty() && *resolved_ahead_.begin() == visible_ + 1) {
        visible_ += 1;
        resolved_ahead_.erase(resolved_ahead_.begin());
    }
}

void CommitTimestampMap::remember(uint64_t epoch, types::HlcTimestamp ts) {
    std::lock_guard lock(mu_);
    map_[epoch] = ts;
    while (map_.size() > kCapacity) map_.erase(map_.begin());
}

std::optional<types::HlcTimestamp> CommitTimestampMap::find(uint64_t epoch) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(epoch);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

size_t CommitTimestampMap::size() const {
    std::lock_guard lock(mu_);
    return map_.size();
}

}  // namespace rerazuder::core
