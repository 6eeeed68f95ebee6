#include "core/src/cache/page_cache/decoded_page_cache.h"

namespace rerazuder::core {

DecodedPageCache::DecodedPageCache(const std::shared_ptr<MemoryGovernor>& governor)
    : ShardedPageCache(governor, MemoryClass::DecodedCache) {}

std::shared_ptr<DecodedPageCache> DecodedPageCache::create(const std::shared_ptr<MemoryGovernor>& governor) {
    return registered(std::shared_ptr<DecodedPageCache>(new DecodedPageCache(governor)), governor);
}

}  // namespace rerazuder::core
