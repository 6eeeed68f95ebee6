#pragma once

// The database services the commit log relies on: durable syncs shared by
// concurrent committers with poisoning on failure, the reservation and
// publication of commit epochs, and the epoch-to-timestamp memory. Small and
// self-contained so that the commit pipeline and the database can share them.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/src/error.h"
#include "core/src/wal/wal.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

// The database's log behind its lock (the WAL lock).
struct WalLock {
    explicit WalLock(Wal w) : wal(std::move(w)) {}
    std::mutex mutex;
    Wal wal;
};

class SyncCoordinator {
public:
    // Makes everything up to frame `position` durable and returns the durable
    // watermark. One thread syncs at a time; a waiter whose frames a sync
    // already covered returns at once. A failed sync poisons: every later
    // call fails with "database poisoned by fsync error".
    Result<uint64_t> sync_wal_or_poison(WalLock& log, uint64_t position);
    bool poisoned() const { return poisoned_.load(); }
    // A durable commit that could not be installed poisons the database too.
    void poison() { poisoned_.store(true); }

private:
    std::mutex sync_mu_;
    std::atomic<bool> poisoned_{false};
};

// Commit epochs: reserved one at a time, then published or abandoned; the
// visible epoch advances over contiguous epochs that are resolved, so an
// abandoned epoch never blocks the ones after it.
class CommitVisibility {
public:
    explicit CommitVisibility(uint64_t last_epoch) : reserved_(last_epoch), visible_(last_epoch) {}

    uint64_t reserve_epoch() { return reserved_.fetch_add(1) + 1; }
    void publish_epoch(uint64_t epoch) { resolve(epoch); }
    void abandon_epoch(uint64_t epoch) { resolve(epoch); }
    uint64_t visible_epoch() const;
    uint64_t reserved_epoch() const { return reserved_.load(); }

private:
    void resolve(uint64_t epoch);

    std::atomic<uint64_t> reserved_;
    mutable std::mutex mu_;
    uint64_t visible_;
    std::set<uint64_t> resolved_ahead_;
};

// The commit timestamp of each recent epoch; at most 10,000, the lowest
// epochs forgotten first.
class CommitTimestampMap {
public:
    static constexpr size_t kCapacity = 10'000;

    void remember(uint64_t epoch, types::HlcTimestamp ts);
    std::optional<types::HlcTimestamp> find(uint64_t epoch) const;
    size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<uint64_t, types::HlcTimestamp> map_;
};

}  // namespace rerazuder::core
