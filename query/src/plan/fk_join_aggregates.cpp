/*
 * Folds each requested aggregate on its own over cells already read for the joined rows, and
 * returns the results in request order. A cell passes first through a filter that drops NULL and
 * NaN, then, unless it is only counted, through a kind check into a running total or best value.
 * The first failure ends the whole fold, so a caller gets either one value per aggregate or an
 * error.
 */
#include "query/src/plan/fk_join_aggregates.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace rerazuder::query::plan {

namespace {

// The cell as SQL reads it: Null or a float NaN is no value.
const core::Value* sql_value(const core::Value& cell) {
    if (cell.is_null()) return nullptr;
    if (cell.kind() == core::ValueKind::Float64 && std::isnan(cell.as_float64())) return nullptr;
    return &cell;
}

QueryResult<core::Value> fold_one(const FkJoinAggregate& aggregate, const FkJoinColumns& columns,
                                  std::uint64_t row_count) {
    // Answered from the row count before the column lookup, since this kind needs no column in the
    // map.
    if (aggregate.kind == FkAggregateKind::CountRows) {
        return core::Value::int64(static_cast<std::int64_t>(row_count));
    }
    const bool floats = aggregate.type.kind() == core::TypeKind::Float64;
    std::int64_t count = 0;
    std::int64_t int_total = 0;
    double float_total = 0;
    std::optional<core::Value> best;
    const auto column = columns.find(aggregate.column_id);
    if (column == columns.end()) {
        return fail(QueryError::invalid_query_state("foreign-key join aggregate column not read"));
    }
    for (const core::Value& cell : column->second) {
        const core::Value* value = sql_value(cell);
        if (value == nullptr) continue;
        // Counted before the kind check, so Count accepts a cell of any kind: cells 5, NULL, 7
        // give 2.
        ++count;
        if (aggregate.kind == FkAggregateKind::Count) continue;
        // A cell of another kind than its column was never committed; the
        // plain road is left to report whatever it is.
        if (value->kind() != (floats ? core::ValueKind::Float64 : core::ValueKind::Int64)) {
            return fail(QueryError::invalid_query_state("foreign-key join cell of an unexpected kind"));
        }
        switch (aggregate.kind) {
            case FkAggregateKind::Sum:
                if (floats) {
                    float_total += value->as_float64();
                } else if (__builtin_add_overflow(int_total, value->as_int64(), &int_total)) {
                    // The total is tested at each addition, so a sum fails on the way even if
                    // later cells would bring it back into range: INT64_MAX, 1, -1 fails at the
                    // second cell.
                    return fail(QueryError::query_engine("integer overflow"));
                }
                break;
            case FkAggregateKind::Min:
            case FkAggregateKind::Max: {
                // The first value seeds the result; a later one replaces it only when strictly
                // lower or higher, so a tie keeps the earlier one.
                if (!best) {
                    best = *value;
                    break;
                }
                const bool lower = floats ? value->as_float64() < best->as_float64()
                                          : value->as_int64() < best->as_int64();
                const bool higher = floats ? value->as_float64() > best->as_float64()
                                           : value->as_int64() > best->as_int64();
                if (aggregate.kind == FkAggregateKind::Min ? lower : higher) best = *value;
                break;
            }
            default: break;
        }
    }
    switch (aggregate.kind) {
        case FkAggregateKind::Count: return core::Value::int64(count);
        case FkAggregateKind::Sum:
            // The total alone could not tell "no value" from values that add up to 0, so the count
            // decides.
            if (count == 0) return core::Value::null();
            return floats ? core::Value::float64(float_total) : core::Value::int64(int_total);
        default: return best.value_or(core::Value::null());
    }
}

}  // namespace

QueryResult<std::vector<core::Value>> fold_fk_join_aggregates(std::span<const FkJoinAggregate> aggregates,
                                                              const FkJoinColumns& columns, std::uint64_t row_count) {
    std::vector<core::Value> out;
    out.reserve(aggregates.size());
    for (const FkJoinAggregate& aggregate : aggregates) {
        auto value = fold_one(aggregate, columns, row_count);
        if (!value) return fail(std::move(value.error()));
        out.push_back(std::move(*value));
    }
    return out;
}

}  // namespace rerazuder::query::plan
