#include "core/src/row_id_set/row_id_list.h"

#include <algorithm>

namespace rerazuder::core {

std::vector<uint64_t> sort_dedup_u64(std::vector<uint64_t> ids) {
    if (ids.size() < 2) return ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace rerazuder::core
