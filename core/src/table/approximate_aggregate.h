#pragma once

// COUNT, SUM and AVG over a table estimated from its reservoir sample of row
// ids instead of a full scan: the sampled rows still live are read, tested
// against the conditions and scaled up to the table's live row count, with
// a confidence interval for a caller-given z-score.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/table/condition_resolver.h"
#include "core/src/table/snapshot_stamp.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

enum class ApproxAggregateKind : uint8_t { Count = 0, Sum = 1, Avg = 2 };

struct ApproxAggregateResult {
    double point = 0;
    double ci_low = 0;
    double ci_high = 0;
    uint64_t n_population = 0;   // the table's live rows
    uint64_t n_sample_live = 0;  // sampled rows still live
    uint64_t n_passing = 0;      // of those, the ones that pass (Sum, Avg: and have a numeric value)

    bool operator==(const ApproxAggregateResult&) const = default;
};

// Refills the sample from the visible rows first when it does not cover the
// table (a state loaded from existing data), which is why the table is taken
// for writing. None when there is no estimate: an empty sample, no sampled
// row live even at the newest versions, or Sum and Avg without a column.
// `now` judges TTL, in nanoseconds since the Unix epoch.
Result<std::optional<ApproxAggregateResult>> approximate_aggregate(TableEngine& table,
                                                                   const ConditionResolver& resolver,
                                                                   const std::vector<QueryCondition>& conditions,
                                                                   std::optional<uint16_t> column_id,
                                                                   ApproxAggregateKind kind, double z,
                                                                   const SnapshotStamp& at, int64_t now);

}  // namespace rerazuder::core
