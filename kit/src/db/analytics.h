#pragma once

// Analytic operations of a kit database: the engine's approximate and
// incrementally kept aggregates, an explanation of how a filter reaches
// the engine's indexes, and rows ranked by the Jaccard similarity of a
// column's set to a query set.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/conditions.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit/src/txn/staged_write.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

class KitDatabase;

enum class ApproxKind : uint8_t { Count, Sum, Avg };

struct ApproxEstimate {
    double point = 0;
    double ci_low = 0;
    double ci_high = 0;
    uint64_t n_population = 0;
    uint64_t n_sample_live = 0;
    uint64_t n_passing = 0;
};

[[nodiscard]] KitResult<std::optional<ApproxEstimate>> approx_aggregate(const KitDatabase& db, std::string_view table,
                                                                       ApproxKind kind,
                                                                       const std::optional<std::string>& column, double z);

struct IncrementalResult {
    platform::json::JsonValue value;
    uint64_t delta_rows = 0;
    bool incremental = false;
};

// Only for filters the engine conditions express exactly.
[[nodiscard]] KitResult<IncrementalResult> incremental_aggregate(const KitDatabase& db, std::string_view table,
                                                                 AggregateFunc kind,
                                                                 const std::optional<std::string>& column,
                                                                 const std::optional<Expr>& filter);

// The key naming one kept aggregate: SipHash-1-3 (keys 0) of the table id,
// the column choice, the kind, the conditions' text and a closing 255.
uint64_t incremental_aggregate_key(uint32_t table_id, std::optional<uint16_t> column, AggregateFunc kind,
                                   const std::vector<core::QueryCondition>& conditions);

struct Explanation {
    bool index_accelerated = false;
    bool exact = false;
    std::vector<std::string> pushed_conditions;
};

[[nodiscard]] KitResult<Explanation> explain(const KitDatabase& db, std::string_view table, const Expr& filter);

struct SimilarityHit {
    KitRow row;
    double similarity = 0;
};

// At most k hits with a similarity above 0, best first, ties in row order.
[[nodiscard]] KitResult<std::vector<SimilarityHit>> set_similarity(KitDatabase& db, std::string_view table,
                                                                   std::string_view column,
                                                                   const std::vector<std::string>& query, uint64_t k);

}  // namespace rerazuder::kit
