#pragma once

// A table's storage statistics, each read under the table's lock.

#include <cstdint>
#include <string_view>

#include "kit-core/include/errors.h"

namespace rerazuder::kit {

class KitDatabase;

struct PageCacheCounters {
    uint64_t hits = 0;
    uint64_t misses = 0;
    uint64_t try_lock_misses = 0;
};

[[nodiscard]] KitResult<uint64_t> table_run_count(const KitDatabase& db, std::string_view table);
// The engine's count of the table's live rows, in memory and in runs.
[[nodiscard]] KitResult<uint64_t> table_memtable_len(const KitDatabase& db, std::string_view table);
// The decoded-page cache's counters summed over its shards; that cache
// never fails a lock attempt, so try_lock_misses stays 0.
[[nodiscard]] KitResult<PageCacheCounters> table_page_cache_stats(const KitDatabase& db, std::string_view table);

}  // namespace rerazuder::kit
