#include "core/src/table/table_result_cache_attach.h"
#include "core/src/table/table_internals.h"

#include <mutex>

#include "core/src/durable_file/directories.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

constexpr std::string_view kDir = kResultCacheDirName;

// The cache set up to start its worker at its first store, or none when the
// directory cannot be opened for another reason than its absence.
std::shared_ptr<ResultCache> cache_starting_at_first_store(const std::shared_ptr<const DurableDir>& table_dir,
                                                           const std::optional<SecretKey>& key,
                                                           std::optional<DurableDir> swept) {
    auto existing = swept ? DurableResult<DurableDir>(std::move(*swept)) : open_durable_dir(*table_dir, kDir);
    if (!existing && existing.error().kind() != platform::IoErrorKind::NotFound) return nullptr;
    // The worker seals on its own thread, so it gets a cipher of its own,
    // made now so that the key need not be kept.
    std::shared_ptr<const SealingCipher> worker_cipher;
    if (key) {
        auto created = SealingCipher::create(key->view());
        if (!created) platform::invariant_failed("result-cache key refused: " + created.error().message());
        worker_cipher = std::move(*created);
    }
    auto cache = std::make_shared<ResultCache>();
    cache->with_worker_at_first_store(table_dir, kDir,
                                      existing ? std::optional<DurableDir>(std::move(*existing)) : std::nullopt,
                                      std::move(worker_cipher))
        .with_key(key);
    return cache;
}

}  // namespace

std::shared_ptr<ResultCache> attach_table_result_cache(TableEngine& table,
                                                       const std::shared_ptr<const DurableDir>& table_dir,
                                                       std::optional<SecretKey> result_cache_key, uint64_t table_id,
                                                       uint64_t schema_id, uint64_t visible_epoch,
                                                       ResultCacheStart start, std::optional<SweptDir> swept) {
    const ResultEntryContext context{table_id, schema_id, visible_epoch};
    if (start == ResultCacheStart::AtFirstStore) {
        std::optional<std::vector<std::string>> listed;
        std::optional<DurableDir> swept_dir;
        if (swept) {
            listed = swept->names();
            swept_dir = std::move(swept->dir);
        }
        if (auto cache = cache_starting_at_first_store(table_dir, result_cache_key, std::move(swept_dir))) {
            {
                // From here on the cache may start its worker: it is guarded.
                std::lock_guard lock(cache->mutex());
                cache->load_persisted(context, listed ? &*listed : nullptr);
            }
            table.mutable_services(table_internal).result_cache = cache;
            return cache;
        }
    }
    auto cache = std::make_shared<ResultCache>();
    cache->with_dir(*table_dir, kDir).with_key(result_cache_key);
    auto worker = ResultCache::spawn_worker(*table_dir, kDir, result_cache_key);
    {
        // The worker already runs, so the cache is guarded from here on.
        std::lock_guard lock(cache->mutex());
        if (worker) {
            cache->attach_worker(std::move(*worker));
        } else {
            // The table works all the same, its results kept in memory only.
            mark_cache_worker_unavailable(*cache);
        }
        cache->load_persisted(context);
    }
    table.mutable_services(table_internal).result_cache = cache;
    return cache;
}

}  // namespace rerazuder::core
