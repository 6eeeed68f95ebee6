#include "core/src/sorted_run/global_index/learned_range_lookup.h"

#include <algorithm>

#include "core/src/row_id_set/row_id_set.h"

namespace rerazuder::core {
namespace {

// The first position whose key is at least `key` (`strict`: above `key`).
std::size_t boundary(const ColumnLearnedRangeSnapshot& index, uint64_t key, bool strict) {
    const auto& keys = index.keys;
    const std::size_t n = keys.size();
    auto before = [&](uint64_t k) { return strict ? k <= key : k < key; };
    if (auto predicted = index.model.predict(key)) {
        const uint64_t eps = index.model.epsilon + 1;
        const std::size_t lo = static_cast<std::size_t>(std::min<uint64_t>(n, *predicted > eps ? *predicted - eps : 0));
        const std::size_t hi = static_cast<std::size_t>(std::min<uint64_t>(n, *predicted + eps + 1));
        // The answer lies in [lo, hi] exactly when everything before lo is
        // before the key and nothing from hi on is.
        if ((lo == 0 || before(keys[lo - 1])) && (hi == n || !before(keys[hi]))) {
            return static_cast<std::size_t>(
                std::partition_point(keys.begin() + static_cast<std::ptrdiff_t>(lo),
                                     keys.begin() + static_cast<std::ptrdiff_t>(hi), before) -
                keys.begin());
        }
    }
    return static_cast<std::size_t>(std::partition_point(keys.begin(), keys.end(), before) - keys.begin());
}

}  // namespace

std::vector<uint64_t> learned_range_row_ids(const ColumnLearnedRangeSnapshot& index, uint64_t lo_key,
                                            uint64_t hi_key) {
    if (lo_key > hi_key) return {};
    const std::size_t first = boundary(index, lo_key, false);
    const std::size_t last = std::min(boundary(index, hi_key, true), index.row_ids.size());
    if (first >= last) return {};
    return sort_dedup_u64(std::vector<uint64_t>(index.row_ids.begin() + static_cast<std::ptrdiff_t>(first),
                                                index.row_ids.begin() + static_cast<std::ptrdiff_t>(last)));
}

}  // namespace rerazuder::core
