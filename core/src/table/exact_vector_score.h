#pragma once

// The exact score of a stored vector against a query, as the rerank of a
// hybrid search and the exact ANN top-k compute it: in 64-bit floats over
// the first min(query, vector) components, the vector's cosine norm over
// all of its own components, the work charged in units of 64 components.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/value.h"

namespace rerazuder::core {

enum class RerankMetric : uint8_t { Cosine = 0, Dot = 1, L2 = 2 };

class ExactVectorScorer {
public:
    // For Cosine, charges the query's units and computes its norm. The
    // scorer reads `query` where it lies: it must outlive the scorer.
    static Result<ExactVectorScorer> make(std::span<const float> query, RerankMetric metric,
                                          const AiQueryBudget* budget);

    // The vector a cell supplies: an Embedding, or a GeneratedEmbedding whose
    // generation is Ready; none for anything else (null included).
    static const std::vector<float>* vector_of(const Value& value);

    // Cosine similarity (0 when either norm is 0), dot product or Euclidean
    // distance; charges 2 units (Cosine) or 1 unit per 64 query components.
    Result<double> score(std::span<const float> vector) const;

    RerankMetric metric() const { return metric_; }
    // L2 ranks ascending; the others descending.
    bool ascending() const { return metric_ == RerankMetric::L2; }

private:
    ExactVectorScorer(std::span<const float> query, RerankMetric metric, const AiQueryBudget* budget)
        : query_(query), metric_(metric), budget_(budget) {}

    std::span<const float> query_;
    RerankMetric metric_;
    const AiQueryBudget* budget_;
    uint64_t units_ = 1;
    double query_norm_ = 0;
};

}  // namespace rerazuder::core
