#pragma once

// A table's result cache: query results kept in memory under a byte budget
// with least-recently-used eviction, persisted one file per entry in the
// table's `_rcache` directory by a worker thread of its own, and loaded back
// when the table is mounted. The table engine holds it shared; its mutex
// guards every operation below that says so, and the worker never takes it.
//
// Construction (before the cache is shared): ResultCache, with_dir,
// with_key; then, under the mutex, attach_worker with a worker from
// spawn_worker, or mark_cache_worker_unavailable when none could start.
// Or, so that a mount costs no thread and no directory creation for a table
// whose results never persist: with_worker_at_first_store instead of
// with_dir, and the worker starts with the first result large enough to
// persist (or at load_persisted, when the directory holds anything).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cache/result_cache_entries.h"
#include "core/src/cache/result_cache_record.h"
#include "core/src/cache/result_cache_worker.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/sealing_cipher.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/cache/table_result_cache.h"

namespace rerazuder::core {

inline constexpr uint64_t kResultCacheByteBudget = 268435456;
// Results estimated below this many bytes are not persisted.
inline constexpr uint64_t kResultCachePersistThreshold = 4096;

enum class ResultCacheWorkerState : uint8_t {
    NoDirectory,  // nothing is persisted
    NotStarted,   // a directory, no worker yet (or one pending its first store)
    SpawnFailed,  // the worker could not be started: results stay in memory
    Attached,
};

// How lookups went: served from memory, loaded back from a persisted entry,
// or found nothing.
struct ResultCacheReadCounters {
    std::atomic<uint64_t> memory_hits{0};
    std::atomic<uint64_t> loads{0};
    std::atomic<uint64_t> misses{0};
};

struct ResultCacheCounters {
    uint64_t worker_spawn_failures = 0;
    // Results large enough to persist that found no worker to take them.
    uint64_t results_without_worker = 0;
    // Times the cache was left without persistence by its worker.
    uint64_t worker_unavailable = 0;
};

// The table state the persisted entries must have been written for.
struct ResultEntryContext {
    uint64_t table_id = 0;
    uint64_t schema_id = 0;
    uint64_t visible_epoch = 0;
};

class ResultCache final : public TableResultCache {
public:
    explicit ResultCache(uint64_t byte_budget = kResultCacheByteBudget);
    // Stops the worker: what it has queued is written, then it is joined.
    ~ResultCache() override;
    ResultCache(const ResultCache&) = delete;
    ResultCache& operator=(const ResultCache&) = delete;

    // Creates the directory `rel` under `parent` with its missing parents (a
    // failure is ignored: the worker's start reports it) and persists there
    // from now on, through a handle of its own.
    ResultCache& with_dir(const DurableDir& parent, std::string_view rel);
    // The cipher that opens sealed entries when they are loaded; without a
    // key the cipher is left as it was. The key itself is not kept. A 32-byte
    // key always yields a cipher: a refusal is an invariant failure.
    ResultCache& with_key(const std::optional<SecretKey>& key);

    // As with_dir, but nothing is made yet: the directory `rel` under
    // `parent` (`existing` when it is already there) is created, and a
    // worker sealing with `worker_cipher` started, when the cache first needs
    // to persist. A start that fails then leaves the cache as
    // mark_cache_worker_unavailable does.
    ResultCache& with_worker_at_first_store(std::shared_ptr<const DurableDir> parent, std::string_view rel,
                                            std::optional<DurableDir> existing,
                                            std::shared_ptr<const SealingCipher> worker_cipher);
    // Whether a worker waits for the cache's first store.
    bool worker_pending() const { return pending_.has_value(); }

    // A worker persisting into the directory `rel` under `parent`, sealing
    // with `key` when given. Io when the directory cannot be made or opened
    // or the thread cannot start; Encryption when the key is refused.
    static Result<ResultCacheWorker> spawn_worker(const DurableDir& parent, std::string_view rel,
                                                  const std::optional<SecretKey>& key);

    std::mutex& mutex() const { return mutex_; }

    // With the mutex held. Replaces (stopping and joining) a worker attached
    // before.
    void attach_worker(ResultCacheWorker worker);
    // With the mutex held, once, at mount: reads the directory's entries
    // written for `context`, in listing order, each the most recently used
    // so far, then evicts down to the budget. Temporary files are deleted,
    // and so are entry files that are rejected (another table, schema or
    // epoch, damaged, undecodable); names that are not entries are left.
    // A pending worker is started when the directory lists anything: such a
    // table's results have persisted before. `listed`: the directory's names
    // (sorted) as a listing just before found them, taken in place of
    // listing it again.
    void load_persisted(const ResultEntryContext& context, const std::vector<std::string>* listed = nullptr);
    // With the mutex held: keeps `result` under `identity.key` as the most
    // recently used entry, evicts down to the budget, and hands it to the
    // worker when it is estimated at kResultCachePersistThreshold bytes or
    // more.
    void insert(const ResultIdentity& identity, CachedResult result);

    // Takes the mutex: forgets every entry, in memory and on disk (through
    // the worker, or at once when there is none).
    void invalidate_all() override;
    // Takes the mutex: the entry in memory, else the one persisted for the
    // identity's table, schema and epoch (kept in memory from then on); each
    // lookup counts once in read_counters.
    std::shared_ptr<const CachedResult> find(const ResultIdentity& identity) override;
    // Takes the mutex, then as insert.
    void keep(const ResultIdentity& identity, CachedResult result) override;
    // Takes the mutex: forgets the in-memory entries registered under any of
    // `columns`. Their persisted copies stay: their key names the read epoch,
    // so they still answer a read at that epoch exactly.
    void invalidate_columns(const std::set<uint16_t>& columns) override;
    const ResultCacheReadCounters& read_counters() const { return read_counters_; }

    ResultCacheWorkerState worker_state() const { return worker_state_; }
    const std::optional<std::string>& directory() const { return directory_; }
    const ResultCacheCounters& counters() const { return counters_; }
    ResultCacheEntries& entries() { return entries_; }
    const ResultCacheEntries& entries() const { return entries_; }

private:
    friend void mark_cache_worker_unavailable(ResultCache& cache);

    // The entry of `key` from its file, or none; a rejected file is deleted.
    std::shared_ptr<const CachedResult> decode_result_cache_entries(const ResultCacheStore& store, uint64_t key,
                                                                    const ResultEntryContext& context) const;
    std::optional<ResultCacheStore> open_store() const;
    // With the mutex held: the pending worker's directory made and the
    // worker attached, or the cache marked as keeping results in memory.
    void start_pending_worker();

    // What a worker started at the first store needs.
    struct PendingWorker {
        std::shared_ptr<const DurableDir> parent;
        std::string rel;
        std::shared_ptr<const SealingCipher> cipher;
    };

    mutable std::mutex mutex_;
    std::optional<std::string> directory_;
    // None while the directory could not be made.
    std::shared_ptr<const DurableDir> dir_;
    ResultCacheWorkerState worker_state_ = ResultCacheWorkerState::NoDirectory;
    ResultCacheEntries entries_;
    std::optional<ResultCacheWorker> worker_;
    std::optional<PendingWorker> pending_;
    std::shared_ptr<const SealingCipher> cipher_;
    ResultCacheCounters counters_;
    ResultCacheReadCounters read_counters_;
};

// With the mutex held: the entry of `key`, made the most recently used, or
// none.
std::shared_ptr<const CachedResult> bounded_map_get(ResultCache& cache, uint64_t key);
// With the mutex held: evicts least recently used entries until the cache is
// within its byte budget.
void evict_until_within_budget(ResultCache& cache);
// With the mutex held, when no worker could be started: stops a worker the
// cache may hold and records that results stay in memory.
void mark_cache_worker_unavailable(ResultCache& cache);

}  // namespace rerazuder::core
