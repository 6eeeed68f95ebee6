#include "core/src/sorted_run/search/row_aggregate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace rerazuder::core {

namespace {

bool counts(const Row& row, std::span<const QueryCondition> conditions, std::span<const RowIdSet> sets,
            const Schema& schema) {
    for (const QueryCondition& condition : conditions) {
        if (!condition.matches_row(row.columns, schema)) return false;
    }
    for (const RowIdSet& set : sets) {
        if (!set.contains(row.row_id.value)) return false;
    }
    return true;
}

struct Fold {
    uint64_t rows = 0;  // counting rows with a present, non-Null cell
    uint64_t ints = 0;
    platform::int128 int_sum = 0;
    int64_t int_min = std::numeric_limits<int64_t>::max();
    int64_t int_max = std::numeric_limits<int64_t>::min();
    uint64_t floats = 0;
    double float_sum = 0;
    double float_min = std::numeric_limits<double>::infinity();
    double float_max = -std::numeric_limits<double>::infinity();
    bool float_extreme_seen = false;

    void add(const Value& cell) {
        if (cell.is_null()) return;
        ++rows;
        if (cell.kind() == ValueKind::Int64) {
            const int64_t v = cell.as_int64();
            ++ints;
            int_sum += v;
            int_min = std::min(int_min, v);
            int_max = std::max(int_max, v);
        } else if (cell.kind() == ValueKind::Float64) {
            const double v = cell.as_float64();
            ++floats;
            float_sum += v;
            if (std::isnan(v)) return;
            float_extreme_seen = true;
            float_min = std::min(float_min, v);
            float_max = std::max(float_max, v);
        }
    }
};

AggregateValue answer(const Fold& fold, AggregateFunction function) {
    const bool has_int = fold.ints > 0;
    switch (function) {
        case AggregateFunction::Count:
            return fold.rows == 0 ? AggregateValue::null() : AggregateValue::of_count(fold.rows);
        case AggregateFunction::Sum:
            if (has_int) return AggregateValue::of_int_sum(fold.int_sum, fold.ints);
            return fold.floats == 0 ? AggregateValue::null() : AggregateValue::of_float(fold.float_sum);
        case AggregateFunction::Avg:
            if (has_int) {
                return AggregateValue::of_float(static_cast<double>(fold.int_sum) / static_cast<double>(fold.ints));
            }
            if (fold.floats == 0) return AggregateValue::null();
            return AggregateValue::of_float(fold.float_sum / static_cast<double>(fold.floats));
        case AggregateFunction::Min:
            if (has_int) return AggregateValue::of_int(fold.int_min);
            return fold.float_extreme_seen ? AggregateValue::of_float(fold.float_min) : AggregateValue::null();
        case AggregateFunction::Max:
            if (has_int) return AggregateValue::of_int(fold.int_max);
            return fold.float_extreme_seen ? AggregateValue::of_float(fold.float_max) : AggregateValue::null();
    }
    return AggregateValue::null();
}

// `row_at(i)` is the i-th of `count` rows.
template <class RowAt>
Result<AggregateValue> fold_rows(std::size_t count, const RowAt& row_at, std::span<const QueryCondition> conditions,
                                 std::span<const RowIdSet> sets, std::optional<uint16_t> column_id,
                                 AggregateFunction function, const Schema& schema, const CancellationScope* scope) {
    auto poll = [&](std::size_t i) -> Result<void> {
        if (scope == nullptr || i % 256 != 0) return {};
        return check_cancellation(*scope);
    };
    if (auto r = poll(0); !r) return fail(std::move(r.error()));
    if (!column_id && function != AggregateFunction::Count) return AggregateValue::null();
    Fold fold;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (auto r = poll(i); !r) return fail(std::move(r.error()));
        }
        const Row& row = row_at(i);
        if (!counts(row, conditions, sets, schema)) continue;
        if (!column_id) {
            ++fold.rows;
            continue;
        }
        auto cell = row.columns.find(*column_id);
        if (cell != row.columns.end()) fold.add(cell->second);
    }
    return answer(fold, function);
}

}  // namespace

Result<AggregateValue> aggregate_rows(std::span<const Row> rows, std::span<const QueryCondition> conditions,
                                      std::span<const RowIdSet> sets, std::optional<uint16_t> column_id,
                                      AggregateFunction function, const Schema& schema,
                                      const CancellationScope* scope) {
    return fold_rows(rows.size(), [&](std::size_t i) -> const Row& { return rows[i]; }, conditions, sets, column_id,
                     function, schema, scope);
}

Result<AggregateValue> aggregate_rows(std::span<const Row* const> rows, std::span<const QueryCondition> conditions,
                                      std::span<const RowIdSet> sets, std::optional<uint16_t> column_id,
                                      AggregateFunction function, const Schema& schema,
                                      const CancellationScope* scope) {
    return fold_rows(rows.size(), [&](std::size_t i) -> const Row& { return *rows[i]; }, conditions, sets, column_id,
                     function, schema, scope);
}

}  // namespace rerazuder::core
