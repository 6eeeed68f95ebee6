#pragma once

// What the scanning backends (IVF, product quantizer) share: budgeted
// steps per block of items and the final order of their candidates.

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/index/ann/backend.h"
#include "core/src/index/vector_math.h"

namespace rerazuder::core::index {

// (distance, row id)
using ScanCandidate = std::pair<float, uint64_t>;

inline Result<void> budget_step(const AiQueryBudget* budget, uint64_t units) {
    if (budget == nullptr) return {};
    return charge_work_budget(*budget, units);
}

// Before items 0, 64, 128, ... of a walk over `total` items: one step for the
// next block of at most 64 items of `width` units each.
inline Result<void> block_step(const AiQueryBudget* budget, std::size_t position, std::size_t total,
                               uint64_t width) {
    if (budget == nullptr || position % 64 != 0) return {};
    return charge_work_budget(*budget, block_units(std::min<std::size_t>(64, total - position), width));
}

// The check before items 0, 64, 128, ...
inline Result<void> block_check(const AnnCheck& check, std::size_t position) {
    if (position % 64 != 0) return {};
    return check();
}

// Stable, by distance in the total order, then row id.
inline void sort_candidates(std::vector<ScanCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const ScanCandidate& a, const ScanCandidate& b) {
        const int32_t ka = total_order_key(a.first);
        const int32_t kb = total_order_key(b.first);
        if (ka != kb) return ka < kb;
        return a.second < b.second;
    });
}

inline SegmentHits first_k(const std::vector<ScanCandidate>& candidates, uint64_t k) {
    SegmentHits out;
    const std::size_t keep = static_cast<std::size_t>(std::min<uint64_t>(k, candidates.size()));
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) out.emplace_back(candidates[i].second, static_cast<double>(candidates[i].first));
    return out;
}

// A segment that collects raw vectors until it is sealed and then trains
// itself (IVF, product quantizer). `Derived` offers trained(), train(check)
// -> Result<optional<T>> and install(T).
template <class Derived>
class TrainedOnSeal : public AnnBackend {
public:
    // A row already pending is replaced; the check is not consulted.
    Result<void> insert(std::span<const float> vector, uint64_t row_id, const AnnCheck&) override {
        pending_[row_id].assign(vector.begin(), vector.end());
        return {};
    }
    // A failed training leaves the segment untrained with its vectors.
    Result<void> prepare_seal(const AnnCheck& check) override {
        auto& self = static_cast<Derived&>(*this);
        if (!self.trained()) {
            auto trained = self.train(check);
            if (!trained) return tl::make_unexpected(trained.error());
            if (*trained) self.install(std::move(**trained));
        }
        return check();
    }

protected:
    std::map<uint64_t, std::vector<float>> pending_;
};

}  // namespace rerazuder::core::index
