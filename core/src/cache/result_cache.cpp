#include "core/src/cache/result_cache.h"

#include <utility>

#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/directories.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

std::optional<CachedResult> open_entry(std::span<const uint8_t> record, const ResultIdentity& expected,
                                       const SealingCipher* cipher) {
    auto payload = open_result_cache_record(record, expected, cipher);
    if (!payload) return std::nullopt;
    auto entry = decode_result_cache_entry(*payload);
    if (!entry) return std::nullopt;
    const auto* columns = std::get_if<std::vector<CachedColumn>>(&entry->data);
    if (columns != nullptr && !cached_columns_well_formed(*columns)) return std::nullopt;
    return std::move(*entry);
}

}  // namespace

ResultCache::ResultCache(uint64_t byte_budget) : entries_(byte_budget) {}

ResultCache::~ResultCache() = default;

ResultCache& ResultCache::with_dir(const DurableDir& parent, std::string_view rel) {
    auto made = create_dir_all_durable(parent, rel);
    dir_ = made ? std::make_shared<const DurableDir>(std::move(*made)) : nullptr;
    directory_ = join_path(parent.path, std::string(rel));
    if (worker_state_ == ResultCacheWorkerState::NoDirectory) worker_state_ = ResultCacheWorkerState::NotStarted;
    return *this;
}

ResultCache& ResultCache::with_key(const std::optional<SecretKey>& key) {
    if (!key) return *this;
    auto cipher = SealingCipher::create(key->view());
    if (!cipher) platform::invariant_failed("result-cache key refused: " + cipher.error().message());
    cipher_ = std::move(*cipher);
    return *this;
}

ResultCache& ResultCache::with_worker_at_first_store(std::shared_ptr<const DurableDir> parent, std::string_view rel,
                                                     std::optional<DurableDir> existing,
                                                     std::shared_ptr<const SealingCipher> worker_cipher) {
    directory_ = join_path(parent->path, std::string(rel));
    dir_ = existing ? std::make_shared<const DurableDir>(std::move(*existing)) : nullptr;
    pending_.emplace(PendingWorker{std::move(parent), std::string(rel), std::move(worker_cipher)});
    if (worker_state_ == ResultCacheWorkerState::NoDirectory) worker_state_ = ResultCacheWorkerState::NotStarted;
    return *this;
}

void ResultCache::start_pending_worker() {
    PendingWorker pending = std::move(*pending_);
    pending_.reset();
    if (!dir_) {
        auto made = create_dir_all_durable(*pending.parent, pending.rel);
        if (made) dir_ = std::make_shared<const DurableDir>(std::move(*made));
    }
    if (dir_) {
        if (auto root = dir_->duplicate()) {
            if (auto worker = ResultCacheWorker::start(ResultCacheStore(std::move(*root)), std::move(pending.cipher))) {
                attach_worker(std::move(*worker));
                return;
            }
        }
    }
    mark_cache_worker_unavailable(*this);
}

Result<ResultCacheWorker> ResultCache::spawn_worker(const DurableDir& parent, std::string_view rel,
                                                    const std::optional<SecretKey>& key) {
    auto root = create_dir_all_durable(parent, rel);
    if (!root) return fail(Error::io(root.error()));
    std::shared_ptr<const SealingCipher> cipher;
    if (key) {
        auto created = SealingCipher::create(key->view());
        if (!created) return fail(created.error());
        cipher = std::move(*created);
    }
    return ResultCacheWorker::start(ResultCacheStore(std::move(*root)), std::move(cipher));
}

void ResultCache::attach_worker(ResultCacheWorker worker) {
    pending_.reset();
    worker_.reset();
    worker_.emplace(std::move(worker));
    worker_state_ = ResultCacheWorkerState::Attached;
}

void ResultCache::load_persisted(const ResultEntryContext& context, const std::vector<std::string>* listed) {
    if (!dir_) return;
    // Most tables have nothing kept: the store's own handle is made only
    // for names to read or remove.
    const auto names = listed != nullptr ? Result<std::vector<std::string>>(*listed) : ResultCacheStore::names_in(*dir_);
    if (!names || names->empty()) return;
    const auto store = open_store();
    if (!store) return;
    if (pending_) start_pending_worker();
    for (const std::string& name : *names) {
        const ResultCacheItem item = classify_result_cache_name(name);
        if (item.kind == ResultCacheItem::Kind::Temporary) {
            (void)store->remove_named(name);
            continue;
        }
        if (item.kind != ResultCacheItem::Kind::Entry) continue;
        if (auto entry = decode_result_cache_entries(*store, item.key, context)) {
            entries_.insert(item.key, std::move(entry));
        }
    }
    entries_.evict_until_within_budget();
}

void ResultCache::insert(const ResultIdentity& identity, CachedResult result) {
    auto entry = std::make_shared<const CachedResult>(std::move(result));
    const uint64_t size = result_charge(*entry);
    entries_.insert(identity.key, entry);
    entries_.evict_until_within_budget();
    if (!directory_ || size < kResultCachePersistThreshold) return;
    if (pending_) start_pending_worker();
    if (worker_state_ != ResultCacheWorkerState::Attached) {
        ++counters_.results_without_worker;
        return;
    }
    worker_->sender().enqueue_put(PersistPut{std::move(entry), identity, size});
}

void ResultCache::invalidate_all() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    if (worker_state_ == ResultCacheWorkerState::Attached) {
        worker_->sender().invalidate_all();
        return;
    }
    // Without a worker nobody else writes the directory: remove at once.
    if (const auto store = open_store()) (void)store->remove_all();
}

std::shared_ptr<const CachedResult> ResultCache::find(const ResultIdentity& identity) {
    std::lock_guard lock(mutex_);
    if (auto held = entries_.get(identity.key)) {
        read_counters_.memory_hits.fetch_add(1, std::memory_order_relaxed);
        return held;
    }
    const auto store = open_store();
    const ResultEntryContext context{identity.table_id, identity.schema_id, identity.epoch};
    auto loaded = store ? decode_result_cache_entries(*store, identity.key, context) : nullptr;
    if (!loaded) {
        read_counters_.misses.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    entries_.insert(identity.key, loaded);
    entries_.evict_until_within_budget();
    read_counters_.loads.fetch_add(1, std::memory_order_relaxed);
    return loaded;
}

void ResultCache::keep(const ResultIdentity& identity, CachedResult result) {
    std::lock_guard lock(mutex_);
    insert(identity, std::move(result));
}

void ResultCache::invalidate_columns(const std::set<uint16_t>& columns) {
    std::lock_guard lock(mutex_);
    for (uint16_t column : columns) {
        for (uint64_t key : entries_.keys_naming(column)) entries_.erase(key);
    }
}

std::shared_ptr<const CachedResult> ResultCache::decode_result_cache_entries(const ResultCacheStore& store,
                                                                             uint64_t key,
                                                                             const ResultEntryContext& context) const {
    // A file that cannot be read is skipped and kept; one that reads but is
    // refused will never load, and is deleted.
    auto bytes = store.read(key);
    if (!bytes || !*bytes) return nullptr;
    const ResultIdentity expected{context.table_id, context.schema_id, context.visible_epoch, key, 0};
    auto entry = open_entry(**bytes, expected, cipher_.get());
    if (!entry) {
        (void)store.remove(key);
        return nullptr;
    }
    return std::make_shared<const CachedResult>(std::move(*entry));
}

std::optional<ResultCacheStore> ResultCache::open_store() const {
    if (!dir_) return std::nullopt;
    auto root = dir_->duplicate();
    if (!root) return std::nullopt;
    return ResultCacheStore(std::move(*root));
}

std::shared_ptr<const CachedResult> bounded_map_get(ResultCache& cache, uint64_t key) {
    return cache.entries().get(key);
}

void evict_until_within_budget(ResultCache& cache) { cache.entries().evict_until_within_budget(); }

void mark_cache_worker_unavailable(ResultCache& cache) {
    cache.pending_.reset();
    cache.worker_.reset();
    cache.worker_state_ = ResultCacheWorkerState::SpawnFailed;
    ++cache.counters_.worker_spawn_failures;
    ++cache.counters_.worker_unavailable;
}

}  // namespace rerazuder::core
