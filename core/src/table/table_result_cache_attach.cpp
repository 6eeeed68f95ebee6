#include "core/src/table/table_result_cache_attach.h"
#include "core/src/table/table_internals.h"

#include <mutex>

namespace rerazuder::core {

std::shared_ptr<ResultCache> attach_table_result_cache(TableEngine& table, const DurableDir& table_dir,
                                                       std::optional<SecretKey> result_cache_key, uint64_t table_id,
                                                       uint64_t schema_id, uint64_t visible_epoch) {
    constexpr std::string_view kDir = "_rcache";
    auto cache = std::make_shared<ResultCache>();
    cache->with_dir(table_dir, kDir).with_key(result_cache_key);
    auto worker = ResultCache::spawn_worker(table_dir, kDir, result_cache_key);
    {
        // The worker already runs, so the cache is guarded from here on.
        std::lock_guard lock(cache->mutex());
        if (worker) {
            cache->attach_worker(std::move(*worker));
        } else {
            // The table works all the same, its results kept in memory only.
            mark_cache_worker_unavailable(*cache);
        }
        cache->load_persisted(ResultEntryContext{table_id, schema_id, visible_epoch});
    }
    table.mutable_services(table_internal).result_cache = cache;
    return cache;
}

}  // namespace rerazuder::core
