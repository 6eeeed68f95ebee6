#pragma once

// The database's decoded-page cache: pages decoded into native columns,
// charged to the governor's class decoded_cache. Callers get copies, so a
// cached column is never changed.

#include <memory>

#include "core/src/cache/page_cache/decoded_cache_shard.h"
#include "core/src/cache/page_cache/sharded_page_cache.h"
#include "core/src/memory_governor/memory_governor.h"

namespace rerazuder::core {

class DecodedPageCache final : public ShardedPageCache<DecodedCacheShard> {
public:
    static std::shared_ptr<DecodedPageCache> create(const std::shared_ptr<MemoryGovernor>& governor);

private:
    explicit DecodedPageCache(const std::shared_ptr<MemoryGovernor>& governor);
};

}  // namespace rerazuder::core
