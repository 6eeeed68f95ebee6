#pragma once

// Count, sum, min, max or avg over the rows of a table that satisfy every one
// of a list of index conditions, kept per table under a key the caller
// chooses. A later call reuses the kept state when nothing changed, or folds
// in only the rows whose ids were handed out since. Every answer is exact:
// a write that changes a row already folded in (a reused row id, a deletion)
// drops the kept states.

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/sorted_run/search/aggregate_value.h"
#include "core/src/sorted_run/search/batch_folds.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/conditions.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// A partial aggregate; the variant order is the variant number.
struct AggregateState {
    struct Count {
        uint64_t count = 0;
        bool operator==(const Count&) const = default;
    };
    struct SumInt {
        uint64_t count = 0;
        platform::int128 sum = 0;
        bool operator==(const SumInt&) const = default;
    };
    struct SumFloat {
        double sum = 0;
        uint64_t count = 0;
        bool operator==(const SumFloat&) const = default;
    };
    struct AvgInt {
        uint64_t count = 0;
        platform::int128 sum = 0;
        bool operator==(const AvgInt&) const = default;
    };
    struct AvgFloat {
        double sum = 0;
        uint64_t count = 0;
        bool operator==(const AvgFloat&) const = default;
    };
    struct MinInt {
        int64_t value = 0;
        bool operator==(const MinInt&) const = default;
    };
    struct MaxInt {
        int64_t value = 0;
        bool operator==(const MaxInt&) const = default;
    };
    struct MinFloat {
        double value = 0;
        bool operator==(const MinFloat&) const = default;
    };
    struct MaxFloat {
        double value = 0;
        bool operator==(const MaxFloat&) const = default;
    };
    // No qualifying row or value.
    struct Empty {
        bool operator==(const Empty&) const = default;
    };

    using Variant = std::variant<Count, SumInt, SumFloat, AvgInt, AvgFloat, MinInt, MaxInt, MinFloat, MaxFloat, Empty>;
    Variant state = Empty{};

    bool operator==(const AggregateState&) const = default;
};

struct AggregateCacheEntry {
    AggregateState state;
    uint64_t high_water_row_id = 0;  // the table's next row id when it was computed
    uint64_t epoch = 0;              // the read point's epoch then
};

struct IncrementalAggregateCache {
    std::map<uint64_t, AggregateCacheEntry> entries;
};

struct AggregateRequest {
    uint64_t cache_key = 0;
    std::vector<QueryCondition> conditions;
    std::optional<uint16_t> column;  // none: rows are counted
    AggregateFunction function = AggregateFunction::Count;
};

struct IncrementalAggregateResult {
    AggregateState value;
    uint64_t delta_rows = 0;   // appended row ids folded in
    bool incremental = false;  // answered from the kept state
};

// The aggregate at the read point, unexpired now. A state is kept, and
// reused, only while the table is settled (no TTL policy, no tombstone
// write or reset since it was built, nothing in memory) and the read point
// sees every run. Nothing is kept from a failed or cancelled call.
Result<IncrementalAggregateResult> incremental_aggregate(TableEngine& table, const ConditionResolver& resolver,
                                                         const AggregateRequest& request, const SnapshotStamp& at,
                                                         const CancellationScope* scope = nullptr);

// Rows folded one by one into a state: count without a column counts rows,
// with one the rows whose cell is present and not null; sum and avg add
// Int64 cells into a 128-bit sum or Float64 cells into a float sum; min and
// max keep the extreme Int64 or Float64 cell, ignoring NaN; other cells are
// skipped.
class RowAggregate {
public:
    // The Float64 cells: every one in the sum, the non-NaN ones in the extremes.
    struct FloatFold {
        uint64_t count = 0;
        double sum = 0;
        std::optional<double> min;
        std::optional<double> max;
    };

    RowAggregate(std::optional<uint16_t> column, AggregateFunction function);
    void add(const Row& row);
    AggregateState state() const;

private:
    std::optional<uint16_t> column_;
    AggregateFunction function_;
    uint64_t rows_ = 0;  // rows counted
    Int64Fold ints_;
    FloatFold floats_;
};

AggregateState aggregate_rows(const std::vector<Row>& rows, std::optional<uint16_t> column, AggregateFunction function);

// The cached state extended by the state of appended rows.
AggregateState merge_aggregate_states(const AggregateState& cached, const AggregateState& appended);

// Forgets every kept state; readers holding the old ones keep them.
void drop_incremental_aggregates(TableEngine& table);

}  // namespace rerazuder::core
