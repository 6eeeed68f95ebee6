#pragma once

// The percentile aggregates, exact over every accepted value: median(Y);
// percentile(Y, P) with P on a 0..100 scale; percentile_cont(Y, P) and
// percentile_disc(Y, P) with P on a 0..1 scale. NULL Y is skipped (NaN
// reaches us as NULL), an infinite Y fails; P must be given on every row,
// lie in range and agree within 0.001 across the group. Values are sorted
// once, at the end; cont interpolates between the two neighbours of
// p × (n − 1), disc takes the lower one. No accepted value gives NULL.
// They also run as window functions: a sliding frame retracts the rows that
// leave it, and the value is taken again for each row.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "query/src/functions/call.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

enum class PercentileKind : std::uint8_t { Median, Percentile, PercentileCont, PercentileDisc };

class PercentileValues {
public:
    explicit PercentileValues(PercentileKind kind) : kind_(kind) {}

    // One input row: Y, and P for every kind but Median.
    QueryResult<void> add(std::span<const SqlArg> args);
    // One row leaving a window frame: removes one kept P equal to its P and
    // one kept Y equal to its Y (the last element moves into the gap); a
    // value not kept changes nothing, NULLs are skipped.
    QueryResult<void> remove(std::span<const SqlArg> args);
    // Sorts the kept values in place; may be called again.
    QueryResult<SqlValue> evaluate();

private:
    PercentileKind kind_;
    std::vector<double> values_;
    std::vector<double> percentiles_;
};

std::unique_ptr<AggregateState> make_median_state();
std::unique_ptr<AggregateState> make_percentile_state();
std::unique_ptr<AggregateState> make_percentile_cont_state();
std::unique_ptr<AggregateState> make_percentile_disc_state();

}  // namespace rerazuder::query::functions
