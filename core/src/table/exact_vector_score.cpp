/*
 * Scores stored vectors against one query under a fixed metric, charging the work budget before
 * each calculation. The scorer that make returns carries the query's unit count and, for Cosine,
 * its norm, so score need not derive them again for each vector.
 */
#include "core/src/table/exact_vector_score.h"

#include <algorithm>
#include <cmath>

namespace rerazuder::core {
namespace {

// A null budget means unmetered work, so callers need no check of their own.
Result<void> charge(const AiQueryBudget* budget, uint64_t units) {
    if (budget == nullptr) return {};
    return charge_work_budget(*budget, units);
}

double norm_of(std::span<const float> v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * static_cast<double>(x);
    return std::sqrt(sum);
}

}  // namespace

Result<ExactVectorScorer> ExactVectorScorer::make(std::span<const float> query, RerankMetric metric,
                                                  const AiQueryBudget* budget) {
    ExactVectorScorer scorer(query, metric, budget);
    // Rounded up to whole blocks of 64, and at least 1 even for an empty query: 64 components give
    // 1 unit, 65 give 2.
    scorer.units_ = std::max<uint64_t>(1, (query.size() + 63) / 64);
    if (metric == RerankMetric::Cosine) {
        if (auto charged = charge(budget, scorer.units_); !charged) return fail(std::move(charged.error()));
        scorer.query_norm_ = norm_of(query);
    }
    return scorer;
}

const std::vector<float>* ExactVectorScorer::vector_of(const Value& value) {
    if (value.kind() == ValueKind::Embedding) return &value.as_embedding();
    if (value.kind() == ValueKind::GeneratedEmbedding) {
        const GeneratedEmbeddingValue& generated = value.as_generated_embedding();
        if (generated.metadata.status != EmbeddingGenerationStatus::Ready) return nullptr;
        return &generated.vector;
    }
    return nullptr;
}

Result<double> ExactVectorScorer::score(std::span<const float> vector) const {
    const std::size_t n = std::min(query_.size(), vector.size());
    // Cosine makes two passes, the dot product and the vector's norm: a 65-component query costs 4
    // units per vector, against 2 for Dot or L2.
    const uint64_t units = metric_ == RerankMetric::Cosine ? 2 * units_ : units_;
    if (auto charged = charge(budget_, units); !charged) return fail(std::move(charged.error()));
    switch (metric_) {
        case RerankMetric::Cosine: {
            double dot = 0;
            for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(query_[i]) * static_cast<double>(vector[i]);
            // Components past the query's end still count here and lower the similarity: query (1)
            // against vector (3, 4) gives 3 / 5 = 0.6.
            const double norm = norm_of(vector);
            // Without this test a zero vector would divide 0 by 0 and score NaN.
            if (norm == 0 || query_norm_ == 0) return 0.0;
            return dot / (norm * query_norm_);
        }
        case RerankMetric::Dot: {
            double dot = 0;
            for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(query_[i]) * static_cast<double>(vector[i]);
            return dot;
        }
        case RerankMetric::L2: {
            double sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = static_cast<double>(query_[i]) - static_cast<double>(vector[i]);
                sum += d * d;
            }
            return std::sqrt(sum);
        }
    }
    return 0.0;
}

}  // namespace rerazuder::core
