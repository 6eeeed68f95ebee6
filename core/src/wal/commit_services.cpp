#include "core/src/wal/commit_services.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

Error poisoned_by_fsync() { return Error::other("database poisoned by fsync error"); }

}  // namespace

SyncCoordinator::SyncCoordinator(std::shared_ptr<LifecycleCell> lifecycle, std::shared_ptr<PoisonFlag> poison)
    : lifecycle_(std::move(lifecycle)), poison_(std::move(poison)) {}

Result<uint64_t> SyncCoordinator::sync_wal_or_poison(WalLock& log, uint64_t position) {
    return sync_or_poison(position, [&log]() -> Result<uint64_t> {
        std::lock_guard lock(log.mutex);
        return log.wal.sync();
    });
}

Result<uint64_t> SyncCoordinator::sync_or_poison(uint64_t position,
                                                 const std::function<Result<uint64_t>()>& sync_log) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (poisoned_.load(std::memory_order_relaxed)) return fail(poisoned_by_fsync());
        if (durable_up_to_ >= position) return durable_up_to_;
        if (sync_in_progress_) {
            // Woken when that sync ends; the loop then tells whether it
            // covered this position or a further sync is needed.
            const uint64_t ended_before = syncs_run_;
            ++waiting_;
            arrived_.notify_one();
            synced_.wait(lock, [&] { return syncs_run_ != ended_before; });
            continue;
        }
        sync_in_progress_ = true;
        // Committers that append within the window ride on this sync.
        if (last_group_ > 1) {
            arrived_.wait_for(lock, kGroupWindow, [&] { return waiting_ + 1 >= last_group_; });
        }
        lock.unlock();
        Result<uint64_t> synced = sync_log();
        lock.lock();
        sync_in_progress_ = false;
        ++syncs_run_;
        last_group_ = waiting_ + 1;
        waiting_ = 0;
        if (!synced) {
            poisoned_.store(true, std::memory_order_release);
            // The lifecycle and the flag come after this object's lock in the
            // lock order; they take only their own (the flag then wakes the
            // waiters for an epoch, under commit visibility's lock alone).
            if (lifecycle_) poison_lifecycle(*lifecycle_);
            if (poison_) poison_->poison_by_fsync();
            synced_.notify_all();
            return synced;
        }
        durable_up_to_ = std::max(durable_up_to_, *synced);
        synced_.notify_all();
        if (durable_up_to_ < position) {
            platform::invariant_failed(fmt::format(
                "log sync reached position {} but a committer waits for position {} that was never appended",
                durable_up_to_, position));
        }
    }
}

uint64_t SyncCoordinator::waiting_followers() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

uint64_t SyncCoordinator::syncs_run() const {
    std::lock_guard lock(mu_);
    return syncs_run_;
}

uint64_t CommitVisibility::visible_epoch() const {
    std::lock_guard lock(mu_);
    return visible_;
}

void CommitVisibility::raise_to(uint64_t epoch) {
    uint64_t reserved = reserved_.load();
    while (reserved < epoch && !reserved_.compare_exchange_weak(reserved, epoch)) {
    }
    std::unique_lock lock(mu_);
    if (epoch <= visible_) return;
    const uint64_t before = visible_;
    visible_ = epoch;
    resolved_ahead_.erase(resolved_ahead_.begin(), resolved_ahead_.upper_bound(epoch));
    advance_and_wake(std::move(lock), before);
}

void CommitVisibility::mark_epoch_published(uint64_t epoch) {
    uint64_t highest = highest_published_.load();
    while (highest < epoch && !highest_published_.compare_exchange_weak(highest, epoch)) {
    }
    resolve(epoch);
}

void CommitVisibility::resolve(uint64_t epoch) {
    std::unique_lock lock(mu_);
    if (epoch <= visible_) return;
    resolved_ahead_.insert(epoch);
    advance_and_wake(std::move(lock), visible_);
}

void CommitVisibility::advance_and_wake(std::unique_lock<std::mutex> lock, uint64_t visible_before) {
    while (!resolved_ahead_.empty() && *resolved_ahead_.begin() == visible_ + 1) {
        visible_ += 1;
        resolved_ahead_.erase(resolved_ahead_.begin());
    }
    const bool raised = visible_ != visible_before;
    lock.unlock();
    if (raised) visible_raised_.notify_all();
}

Result<void> CommitVisibility::wait_until_visible(uint64_t epoch) const {
    std::unique_lock lock(mu_);
    ++waiters_;
    visible_raised_.wait(lock, [&] { return visible_ >= epoch || waits_stopped_.has_value(); });
    --waiters_;
    if (visible_ >= epoch) return {};
    return fail(*waits_stopped_);
}

void CommitVisibility::stop_waits(const Error& reason) {
    {
        std::lock_guard lock(mu_);
        if (!waits_stopped_) waits_stopped_.emplace(reason);
    }
    visible_raised_.notify_all();
}

uint64_t CommitVisibility::waiters() const {
    std::lock_guard lock(mu_);
    return waiters_;
}

void CommitTimestampMap::record_commit_timestamp(uint64_t epoch, types::HlcTimestamp ts) {
    std::lock_guard lock(mu_);
    if (auto it = map_.find(epoch); it != map_.end()) {
        it->second = ts;
        return;
    }
    if (map_.size() >= kCapacity && map_.begin()->first < epoch) {
        // Full, as it stays once the database has run a while: the oldest
        // entry's node carries the new one, so a commit allocates none.
        auto node = map_.extract(map_.begin());
        node.key() = epoch;
        node.mapped() = ts;
        map_.insert(std::move(node));
    } else {
        map_.emplace(epoch, ts);
    }
    while (map_.size() > kCapacity) map_.erase(map_.begin());
}

std::optional<types::HlcTimestamp> CommitTimestampMap::find(uint64_t epoch) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(epoch);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

std::optional<types::HlcTimestamp> CommitTimestampMap::find_at_or_below(uint64_t epoch) const {
    std::lock_guard lock(mu_);
    auto it = map_.upper_bound(epoch);
    if (it == map_.begin()) return std::nullopt;
    return std::prev(it)->second;
}

size_t CommitTimestampMap::size() const {
    std::lock_guard lock(mu_);
    return map_.size();
}

CommitServices::CommitServices(std::shared_ptr<WalLock> log, std::shared_ptr<types::Hlc> clock,
                               std::uint32_t open_number, std::uint64_t visible_epoch)
    : lifecycle_(std::make_shared<LifecycleCell>()),
      poison_(std::make_shared<PoisonFlag>()),
      log_(std::move(log)),
      sync_(std::make_shared<SyncCoordinator>(lifecycle_, poison_)),
      visibility_(std::make_shared<CommitVisibility>(visible_epoch)),
      sequencer_(std::make_unique<SequencerMutex>()),
      txn_ids_(std::make_unique<TxnIdAllocator>(open_number)),
      clock_(std::move(clock)),
      timestamps_(std::make_shared<CommitTimestampMap>()) {
    if (!log_ || !clock_) platform::invariant_failed("commit services need their log and clock");
}

}  // namespace rerazuder::core
