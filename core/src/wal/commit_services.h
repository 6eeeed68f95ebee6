#pragma once

// The database services every commit relies on: durable syncs shared by
// concurrent committers with poisoning on failure, the reservation and
// publication of commit epochs, and the epoch-to-timestamp memory, held
// together as the one CommitServices of a database.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/src/error.h"
#include "core/src/guards/lifecycle_cell.h"
#include "core/src/guards/lock_order.h"
#include "core/src/guards/poison_flag.h"
#include "core/src/wal/txn_id_allocator.h"
#include "core/src/wal/wal.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// The database's log behind its lock (the WAL lock).
struct WalLock {
    explicit WalLock(Wal w) : wal(std::move(w)) {}
    LogMutex mutex;
    Wal wal;
};

// Group commit of log syncs: the first committer to arrive becomes the
// leader and syncs once for itself and every committer that waits behind it;
// a committer that finds a sync in flight waits for it, and for the next one
// when its records came too late for it. A failed sync poisons for good.
class SyncCoordinator {
public:
    // The longest a leader waits for further committers before it syncs. It
    // waits only while fewer have arrived than its previous sync covered: a
    // committer alone never waits, a steady group is gathered whole. A sync
    // costs milliseconds on a disk that flushes for real; a member late by
    // less than this is cheaper to wait for than to sync for alone.
    static constexpr std::chrono::microseconds kGroupWindow{1000};

    SyncCoordinator() = default;
    // A failed sync also poisons the database: its lifecycle admits nothing
    // more and its flag makes every refused write say why.
    SyncCoordinator(std::shared_ptr<LifecycleCell> lifecycle, std::shared_ptr<PoisonFlag> poison);

    // Makes everything up to frame `position` durable and returns the durable
    // watermark. The log's lock is taken only around the sync itself, never
    // together with this object's lock. The caller whose sync fails gets the
    // log's own error; every later caller, and every caller that waited
    // behind it, gets Other "database poisoned by fsync error".
    Result<uint64_t> sync_wal_or_poison(WalLock& log, uint64_t position);
    // The same with the log's sync given as a call: it returns the new
    // durable watermark.
    Result<uint64_t> sync_or_poison(uint64_t position, const std::function<Result<uint64_t>()>& sync_log);

    // A lock-free read: writers check it on every staged row.
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    // Committers waiting for the sync in flight (or the next one) right now.
    uint64_t waiting_followers() const;
    // Log syncs run so far, the failed one included.
    uint64_t syncs_run() const;

private:
    mutable std::mutex mu_;
    // Wakes the followers when a sync ends.
    std::condition_variable synced_;
    // Wakes a gathering leader when a follower arrives.
    std::condition_variable arrived_;
    uint64_t durable_up_to_ = 0;
    bool sync_in_progress_ = false;
    // Set once, under mu_; read without it.
    std::atomic<bool> poisoned_{false};
    // Followers that arrived since the last sync ended.
    uint64_t waiting_ = 0;
    uint64_t syncs_run_ = 0;
    // Committers the last sync covered: its leader and its followers.
    uint64_t last_group_ = 1;
    const std::shared_ptr<LifecycleCell> lifecycle_;
    const std::shared_ptr<PoisonFlag> poison_;
};

// Commit epochs: reserved one at a time, then published or abandoned; the
// visible epoch advances over contiguous epochs that are resolved, so an
// abandoned epoch never blocks the ones after it. Waiters for an epoch are
// woken whenever the visible epoch rises, and for good once waits are stopped.
class CommitVisibility {
public:
    explicit CommitVisibility(uint64_t last_epoch) : reserved_(last_epoch), visible_(last_epoch) {}

    // One atomic step; committers hold their log's sequencer around it (see
    // EpochReservation), so epochs follow the order of the log's appends.
    uint64_t reserve_epoch() { return reserved_.fetch_add(1) + 1; }
    // An epoch is finished once, either way; marking a published epoch
    // abandoned (a failure after publication) changes nothing.
    void mark_epoch_published(uint64_t epoch);
    void mark_epoch_abandoned(uint64_t epoch) { resolve(epoch); }
    uint64_t visible_epoch() const;
    uint64_t reserved_epoch() const { return reserved_.load(); }
    // The largest epoch ever published; only grows.
    uint64_t highest_published_epoch() const { return highest_published_.load(); }
    // Raises the reserved and then the visible epoch to at least `epoch`
    // (never lowers either): a mounted table's manifest, or the log recovery
    // replayed, may be ahead of the catalog; new commits draw epochs above it.
    void raise_to(uint64_t epoch);

    // Blocks, without spinning, until every epoch up to `epoch` is visible.
    // Once waits are stopped an epoch not yet visible fails with the stop's
    // reason: nothing may ever publish it.
    Result<void> wait_until_visible(uint64_t epoch) const;
    // Wakes every waiter and fails every wait, now and later, for an epoch
    // not yet visible with `reason` (the database poisoned or closed). The
    // first reason stays.
    void stop_waits(const Error& reason);
    // Threads blocked in wait_until_visible right now.
    uint64_t waiters() const;

private:
    void resolve(uint64_t epoch);
    // Moves the visible epoch over the resolved epochs that follow it and
    // wakes the waiters when it moved; `lock` holds mu_ and is released.
    void advance_and_wake(std::unique_lock<std::mutex> lock, uint64_t visible_before);

    std::atomic<uint64_t> reserved_;
    std::atomic<uint64_t> highest_published_{0};
    mutable std::mutex mu_;
    // Notified whenever visible_ rises and when waits are stopped.
    mutable std::condition_variable visible_raised_;
    uint64_t visible_;
    std::set<uint64_t> resolved_ahead_;
    std::optional<Error> waits_stopped_;
    mutable uint64_t waiters_ = 0;
};

// The commit timestamp of each recent epoch; at most 10,000, the lowest
// epochs forgotten first.
class CommitTimestampMap {
public:
    static constexpr size_t kCapacity = 10'000;

    // Called once the commit at `epoch` is durable; a second record of the
    // same epoch replaces the first.
    void record_commit_timestamp(uint64_t epoch, types::HlcTimestamp ts);
    std::optional<types::HlcTimestamp> find(uint64_t epoch) const;
    // The timestamp of the newest remembered epoch at or below `epoch`: the
    // stamp of an epoch that was abandoned (it holds no versions). None when
    // no such epoch is kept.
    std::optional<types::HlcTimestamp> find_at_or_below(uint64_t epoch) const;
    size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<uint64_t, types::HlcTimestamp> map_;
};

// The one set of commit services of a database, owned by its core and
// handed by reference to every committer (the commit pipeline, a table's
// staged commit, catalog changes, the command log): the log behind its lock,
// the group commit of its syncs, the commit sequencer, the transaction ids of
// this open, the clock, commit visibility, the epochs' timestamps, and the
// lifecycle and poison flag that a failure past the first append sets. The
// sync poisons the same lifecycle and flag the committers read.
class CommitServices {
public:
    // Over `log` and `clock` (never null): a new lifecycle, no poison, the
    // visible epoch `visible_epoch`, the transaction ids of open
    // `open_number`, no timestamps recorded.
    CommitServices(std::shared_ptr<WalLock> log, std::shared_ptr<types::Hlc> clock, std::uint32_t open_number,
                   std::uint64_t visible_epoch);
    CommitServices(const CommitServices&) = delete;
    CommitServices& operator=(const CommitServices&) = delete;

    const std::shared_ptr<LifecycleCell>& lifecycle() const { return lifecycle_; }
    // Set with its cause when a log write or a step past the commit point
    // fails.
    const std::shared_ptr<PoisonFlag>& poison() const { return poison_; }
    const std::shared_ptr<WalLock>& log() const { return log_; }
    const std::shared_ptr<SyncCoordinator>& sync() const { return sync_; }
    const std::shared_ptr<CommitVisibility>& visibility() const { return visibility_; }
    // Held while an epoch and its commit timestamp are drawn and the records
    // appended, so epochs, timestamps and the log's order agree for every
    // committer.
    SequencerMutex& sequencer() const { return *sequencer_; }
    TxnIdAllocator& txn_ids() const { return *txn_ids_; }
    const std::shared_ptr<types::Hlc>& clock() const { return clock_; }
    const std::shared_ptr<CommitTimestampMap>& timestamps() const { return timestamps_; }

private:
    std::shared_ptr<LifecycleCell> lifecycle_;
    std::shared_ptr<PoisonFlag> poison_;
    std::shared_ptr<WalLock> log_;
    std::shared_ptr<SyncCoordinator> sync_;
    std::shared_ptr<CommitVisibility> visibility_;
    std::unique_ptr<SequencerMutex> sequencer_;
    std::unique_ptr<TxnIdAllocator> txn_ids_;
    std::shared_ptr<types::Hlc> clock_;
    std::shared_ptr<CommitTimestampMap> timestamps_;
};

}  // namespace rerazuder::core
