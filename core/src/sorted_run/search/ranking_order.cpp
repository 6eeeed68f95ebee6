#include "core/src/sorted_run/search/ranking_order.h"

namespace rerazuder::core {

bool ranks_before(const ScoredCandidate& a, const ScoredCandidate& b) {
    const int64_t ka = total_order_key(a.score);
    const int64_t kb = total_order_key(b.score);
    return ka != kb ? ka > kb : a.row_id < b.row_id;
}

bool ranks_before(const SimilarityCandidate& a, const SimilarityCandidate& b) {
    const int32_t ka = total_order_key(a.similarity);
    const int32_t kb = total_order_key(b.similarity);
    return ka != kb ? ka > kb : a.row_id < b.row_id;
}

bool ranks_before(const QuantizedCandidate& a, const QuantizedCandidate& b) {
    const int32_t ka = total_order_key(a.distance);
    const int32_t kb = total_order_key(b.distance);
    return ka != kb ? ka < kb : a.id < b.id;
}

bool ranks_before(const TypedDistanceCandidate& a, const TypedDistanceCandidate& b) {
    using Kind = TypedDistanceCandidate::Kind;
    if (a.kind != b.kind) return a.kind == Kind::Count;
    if (a.kind == Kind::Count && a.count != b.count) return a.count < b.count;
    if (a.kind == Kind::Float) {
        const int32_t ka = total_order_key(a.distance);
        const int32_t kb = total_order_key(b.distance);
        if (ka != kb) return ka < kb;
    }
    return a.row_id < b.row_id;
}

}  // namespace rerazuder::core
