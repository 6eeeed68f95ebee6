#include "core/src/index/learned_range/learned_range_lookup.h"

#include <algorithm>
#include <bit>

#include "core/src/row_id_set/row_id_set.h"

namespace rerazuder::core {
namespace {

uint64_t i64_key(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }

uint64_t f64_key(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// The first position whose key is not `before` (keys ascending, so `before`
// holds for a prefix).
template <class Before>
std::size_t boundary(const ColumnLearnedRangeSnapshot& index, uint64_t key, Before before) {
    const auto& keys = index.keys;
    const std::size_t n = keys.size();
    if (n == 0) return 0;
    std::size_t lo = 0;
    std::size_t hi = n;
    if (auto predicted = index.model.predict(key)) {
        const uint64_t eps = index.model.epsilon;
        const uint64_t q = *predicted;
        lo = static_cast<std::size_t>(std::min<uint64_t>(q > eps ? q - eps : 0, n));
        hi = static_cast<std::size_t>(std::min<uint64_t>(q > UINT64_MAX - eps ? UINT64_MAX : q + eps, n));
    }
    auto search = [&](std::size_t from, std::size_t to) {
        return static_cast<std::size_t>(std::partition_point(keys.begin() + static_cast<std::ptrdiff_t>(from),
                                                             keys.begin() + static_cast<std::ptrdiff_t>(to),
                                                             [&](uint64_t k) { return before(k, key); }) -
                                        keys.begin());
    };
    std::size_t r = hi > lo ? search(lo, hi) : lo;
    if (r > 0 && !before(keys[r - 1], key)) {
        // The window started too far right: step left, doubling.
        std::size_t step = 1;
        while (step <= r && !before(keys[r - step], key)) step *= 2;
        r = search(r - std::min(step, r), r);
    } else if (r < n && before(keys[r], key)) {
        // Too far left: probe r, r + 1, r + 3, r + 7, ...
        std::size_t step = 1;
        std::size_t end = n;
        while (r + step - 1 < n) {
            if (!before(keys[r + step - 1], key)) {
                end = r + step;
                break;
            }
            step *= 2;
        }
        r = search(r + step / 2, end);
    }
    return r;
}

std::vector<uint64_t> rows_between(const ColumnLearnedRangeSnapshot& index, std::size_t start, std::size_t end) {
    end = std::min(end, index.row_ids.size());
    if (end <= start) return {};
    return sort_dedup_u64(std::vector<uint64_t>(index.row_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                                index.row_ids.begin() + static_cast<std::ptrdiff_t>(end)));
}

}  // namespace

std::size_t learned_lower_bound(const ColumnLearnedRangeSnapshot& index, uint64_t key) {
    return boundary(index, key, [](uint64_t k, uint64_t target) { return k < target; });
}

std::size_t learned_upper_bound(const ColumnLearnedRangeSnapshot& index, uint64_t key) {
    return boundary(index, key, [](uint64_t k, uint64_t target) { return k <= target; });
}

std::vector<uint64_t> learned_range_row_ids(const ColumnLearnedRangeSnapshot& index, uint64_t lo_key,
                                            uint64_t hi_key) {
    if (lo_key > hi_key || index.keys.empty()) return {};
    return rows_between(index, learned_lower_bound(index, lo_key), learned_upper_bound(index, hi_key));
}

std::vector<uint64_t> learned_range_lookup(const ColumnLearnedRangeSnapshot& index, int64_t lo, int64_t hi) {
    if (hi < lo) return {};
    return learned_range_row_ids(index, i64_key(lo), i64_key(hi));
}

std::vector<uint64_t> learned_range_lookup_f64(const ColumnLearnedRangeSnapshot& index, double lo, bool lo_inclusive,
                                               double hi, bool hi_inclusive) {
    if (index.keys.empty() || lo > hi) return {};
    const uint64_t klo = f64_key(lo);
    const uint64_t khi = f64_key(hi);
    const std::size_t start = lo_inclusive ? learned_lower_bound(index, klo) : learned_upper_bound(index, klo);
    const std::size_t end = hi_inclusive ? learned_upper_bound(index, khi) : learned_lower_bound(index, khi);
    return rows_between(index, start, end);
}

}  // namespace rerazuder::core
