#pragma once

// The queue between a table's query paths and its result-cache worker: at
// most one pending write per key, bounded in count and in estimated bytes,
// and an invalidate-all that drops everything queued before it. Every
// operation carries the sequence number its key had when it was queued and
// the watermark of the last invalidate-all; once taken, an operation that a
// newer one for its key or an invalidate-all has overtaken is stale and
// must not be applied, so an overtaken result never lands over a newer one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/src/cache/result_cache_record.h"
#include "core/src/serialization/result_cache_entry.h"

namespace rerazuder::core {

inline constexpr uint64_t kResultCacheMaxPendingOps = 16384;
inline constexpr uint64_t kResultCacheMaxPendingBytes = 67108864;

// One result to write: the entry, the identity it is written under (its
// key names the file; the writer fills in the sequence) and its estimated
// size.
struct PersistPut {
    std::shared_ptr<const CachedResult> entry;
    ResultIdentity identity;
    uint64_t size = 0;
};

// What the worker takes off the queue: a put, or none to remove every
// persisted entry.
struct TakenPersistOp {
    std::optional<PersistPut> put;
    uint64_t key = 0;
    uint64_t sequence = 0;
    uint64_t watermark = 0;
};

struct ResultCacheWriterCounters {
    std::atomic<uint64_t> accepted_puts{0};
    std::atomic<uint64_t> replaced_puts{0};
    std::atomic<uint64_t> rejected_puts{0};
    std::atomic<uint64_t> stale_puts{0};
    std::atomic<uint64_t> failed_ops{0};
};

class ResultCacheWriter {
public:
    explicit ResultCacheWriter(uint64_t max_pending = kResultCacheMaxPendingOps,
                               uint64_t max_pending_bytes = kResultCacheMaxPendingBytes);

    // Queues the put, replacing a pending put of the same key (which keeps
    // its sequence); otherwise the key gets the next sequence. Dropped, and
    // counted as rejected, when a new key finds the queue at its count limit
    // or the bytes would pass their limit.
    void enqueue_put(PersistPut put);
    // Drops every pending put and queues one removal of all entries, which
    // the worker applies before anything queued after it.
    void invalidate_all();
    // The next operation, waiting while the queue is empty; none once it is
    // empty and shut down.
    std::optional<TakenPersistOp> next_op();
    // False when an invalidate-all came after the operation was taken, or
    // when its key has been given a newer sequence since.
    bool is_current(uint64_t key, uint64_t sequence, uint64_t watermark) const;
    // Lets next_op return none once the queue has drained.
    void shutdown();

    ResultCacheWriterCounters& counters() { return counters_; }
    const ResultCacheWriterCounters& counters() const { return counters_; }

private:
    const uint64_t max_pending_;
    const uint64_t max_pending_bytes_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<uint64_t, PersistPut> pending_;
    std::unordered_map<uint64_t, uint64_t> sequences_;
    bool invalidate_pending_ = false;
    uint64_t next_sequence_ = 1;
    uint64_t watermark_ = 0;
    uint64_t pending_bytes_ = 0;
    bool shutdown_ = false;

    ResultCacheWriterCounters counters_;
};

}  // namespace rerazuder::core
