/*
 * Keeps pending cache writes in maps guarded by one mutex, with a condition variable that wakes
 * the thread waiting in next_op. A put passes the limits and gets its sequence in enqueue_put,
 * then leaves the maps when next_op takes it. The taker passes the operation's key, sequence and
 * watermark to is_current before applying it, because the lock is not held between the two calls.
 */
#include "core/src/cache/result_cache_writer.h"

#include "core/src/saturating.h"

namespace rerazuder::core {

ResultCacheWriter::ResultCacheWriter(uint64_t max_pending, uint64_t max_pending_bytes)
    : max_pending_(max_pending), max_pending_bytes_(max_pending_bytes) {}

void ResultCacheWriter::enqueue_put(PersistPut put) {
    std::unique_lock lock(mutex_);
    const uint64_t key = put.identity.key;
    const auto pending = pending_.find(key);
    const uint64_t replaced_size = pending == pending_.end() ? 0 : pending->second.size;
    // The size being replaced is taken out before the limit is checked: with 100 bytes pending, 40
    // of them under this key, a put of 30 gives 90, not 130.
    const uint64_t kept_bytes = pending_bytes_ >= replaced_size ? pending_bytes_ - replaced_size : 0;
    const uint64_t bytes_after = saturating_add_u64(kept_bytes, put.size);
    if ((pending == pending_.end() && pending_.size() >= max_pending_) || bytes_after > max_pending_bytes_) {
        counters_.rejected_puts.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (pending != pending_.end()) {
        counters_.replaced_puts.fetch_add(1, std::memory_order_relaxed);
        // The entry in sequences_ stays as it is, so the number must carry over for the two to
        // agree.
        put.identity.sequence = pending->second.identity.sequence;
        pending->second = std::move(put);
    } else {
        put.identity.sequence = next_sequence_++;
        sequences_[key] = put.identity.sequence;
        pending_.emplace(key, std::move(put));
    }
    pending_bytes_ = bytes_after;
    counters_.accepted_puts.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    wake_.notify_one();
}

void ResultCacheWriter::invalidate_all() {
    {
        std::lock_guard lock(mutex_);
        // Drawn from the same counter as the puts, so it differs from every earlier watermark and
        // makes operations already taken stale.
        watermark_ = next_sequence_++;
        pending_.clear();
        sequences_.clear();
        pending_bytes_ = 0;
        invalidate_pending_ = true;
    }
    wake_.notify_all();
}

std::optional<TakenPersistOp> ResultCacheWriter::next_op() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return invalidate_pending_ || !pending_.empty() || shutdown_; });
    // The removal goes first: every put still queued came after it.
    if (invalidate_pending_) {
        invalidate_pending_ = false;
        return TakenPersistOp{std::nullopt, 0, 0, watermark_};
    }
    if (pending_.empty()) return std::nullopt;
    auto node = pending_.extract(pending_.begin());
    TakenPersistOp taken{std::move(node.mapped()), node.key(), 0, watermark_};
    if (auto sequence = sequences_.find(taken.key); sequence != sequences_.end()) {
        taken.sequence = sequence->second;
        sequences_.erase(sequence);
    }
    pending_bytes_ = pending_bytes_ >= taken.put->size ? pending_bytes_ - taken.put->size : 0;
    return taken;
}

bool ResultCacheWriter::is_current(uint64_t key, uint64_t sequence, uint64_t watermark) const {
    std::lock_guard lock(mutex_);
    if (watermark != watermark_) return false;
    const auto latest = sequences_.find(key);
    // next_op erased the key's number, so a missing one means nothing newer is queued. If key 7
    // was taken with sequence 3 and put again as 4, the lookup finds 4 and 3 is stale.
    return latest == sequences_.end() || latest->second == sequence;
}

void ResultCacheWriter::shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    wake_.notify_all();
}

}  // namespace rerazuder::core
