#include "kit/src/db/statistics.h"

#include "core/include/reads/minhash_index.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"

namespace rerazuder::kit {

KitResult<uint64_t> table_run_count(const KitDatabase& db, std::string_view table) {
    return with_engine_table(*db.engine(), table, [](core::TableLockGuard& guard) -> KitResult<uint64_t> {
        return static_cast<uint64_t>(guard.table().files().run_refs.size());
    });
}

KitResult<uint64_t> table_memtable_len(const KitDatabase& db, std::string_view table) {
    return with_engine_table(*db.engine(), table,
                             [](core::TableLockGuard& guard) -> KitResult<uint64_t> { return guard.table().counters().row_count; });
}

KitResult<PageCacheCounters> table_page_cache_stats(const KitDatabase& db, std::string_view table) {
    return with_engine_table(*db.engine(), table, [](core::TableLockGuard& guard) -> KitResult<PageCacheCounters> {
        PageCacheCounters out;
        const auto& decoded = guard.table().services().page_caches.decoded;
        if (!decoded) return out;
        for (const auto& slot : std::as_const(*decoded).slots()) {
            out.hits += slot.shard.hits.load(std::memory_order_relaxed);
            out.misses += slot.shard.misses.load(std::memory_order_relaxed);
        }
        return out;
    });
}

}  // namespace rerazuder::kit
