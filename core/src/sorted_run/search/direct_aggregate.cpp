#include "core/src/sorted_run/search/direct_aggregate.h"

#include <limits>

namespace rerazuder::core {
namespace {

using Answer = Result<std::optional<AggregateValue>>;

enum class NumericKind { Int64, Float64, None };

NumericKind numeric_kind(const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Int64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date32: return NumericKind::Int64;
        case TypeKind::Float64: return NumericKind::Float64;
        default: return NumericKind::None;
    }
}

AggregateValue int_answer(const Int64Fold& fold, AggregateFunction function) {
    if (function == AggregateFunction::Count) return AggregateValue::of_count(fold.count);
    if (fold.count == 0) return AggregateValue::null();
    switch (function) {
        case AggregateFunction::Sum: return AggregateValue::of_int_sum(fold.sum, fold.count);
        case AggregateFunction::Min: return AggregateValue::of_int(fold.min);
        case AggregateFunction::Max: return AggregateValue::of_int(fold.max);
        default: return AggregateValue::of_float(static_cast<double>(fold.sum) / static_cast<double>(fold.count));
    }
}

AggregateValue float_answer(const Float64Fold& fold, AggregateFunction function) {
    if (function == AggregateFunction::Count) return AggregateValue::of_count(fold.count);
    if (fold.count == 0) return AggregateValue::null();
    switch (function) {
        case AggregateFunction::Sum: return AggregateValue::of_float(fold.sum);
        case AggregateFunction::Min: return AggregateValue::of_float(fold.min);
        case AggregateFunction::Max: return AggregateValue::of_float(fold.max);
        default: return AggregateValue::of_float(fold.sum / static_cast<double>(fold.count));
    }
}

// Count, min or max of a one-run table from its page statistics; none when
// the statistics cannot decide.
std::optional<AggregateValue> from_statistics(const SingleRunColumnStats& stats, uint64_t table_rows,
                                              AggregateFunction function) {
    if (function == AggregateFunction::Count) {
        return AggregateValue::of_count(stats.null_count > table_rows ? 0 : table_rows - stats.null_count);
    }
    const std::optional<Value>& extreme = function == AggregateFunction::Min ? stats.min : stats.max;
    if (!extreme) {
        if (stats.null_count >= table_rows) return AggregateValue::null();
        return std::nullopt;
    }
    if (extreme->kind() == ValueKind::Int64) return AggregateValue::of_int(extreme->as_int64());
    if (extreme->kind() == ValueKind::Float64) return AggregateValue::of_float(extreme->as_float64());
    return std::nullopt;
}

// The row path of an Int64 column: the same fold over the cells of the
// matching rows, each seen where it lies.
Result<Int64Fold> fold_int64_rows(DirectAggregateTable& table, const SnapshotStamp& at,
                                  std::span<const QueryCondition> conditions, uint16_t column_id,
                                  const CancellationScope* scope) {
    Int64Fold fold;
    auto visited = table.visit_matching_rows(at, conditions, scope,
                                             [&](const Row& row) { fold_int64_cell(fold, row, column_id); });
    if (!visited) return fail(std::move(visited.error()));
    if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
    return fold;
}

// The same for a Float64 column.
Answer fold_float64_rows(DirectAggregateTable& table, const SnapshotStamp& at,
                         std::span<const QueryCondition> conditions, uint16_t column_id, AggregateFunction function,
                         const CancellationScope* scope) {
    Float64Fold fold;
    fold.min = std::numeric_limits<double>::infinity();
    fold.max = -std::numeric_limits<double>::infinity();
    auto visited = table.visit_matching_rows(at, conditions, scope, [&](const Row& row) {
        auto it = row.columns.find(column_id);
        if (it == row.columns.end() || it->second.kind() != ValueKind::Float64) return;
        const double v = it->second.as_float64();
        ++fold.count;
        fold.sum += v;
        if (v < fold.min) fold.min = v;
        if (v > fold.max) fold.max = v;
    });
    if (!visited) return fail(std::move(visited.error()));
    if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
    return float_answer(fold, function);
}

// The table's own fold where it folds in place, else native batches when
// the table has them, else the rows.
Result<Int64Fold> fold_int64(DirectAggregateTable& table, const SnapshotStamp& at,
                             std::span<const QueryCondition> conditions, uint16_t column_id, const TypeId& type,
                             const CancellationScope* scope) {
    auto in_place = table.fold_int64_in_place(at, conditions, column_id, scope);
    if (!in_place) return fail(std::move(in_place.error()));
    if (*in_place) {
        if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
        return **in_place;
    }
    const ProjectedColumn projection[] = {{column_id, type}};
    auto source = table.scan_batches_direct(at, projection, conditions);
    if (!source) return fail(std::move(source.error()));
    if (*source) {
        if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
        return fold_int64_batches(**source, scope);
    }
    return fold_int64_rows(table, at, conditions, column_id, scope);
}

Answer row_count(DirectAggregateTable& table, const SnapshotStamp& at, std::span<const QueryCondition> conditions,
                 const CancellationScope* scope) {
    auto source = table.scan_batches_direct(at, {}, conditions);
    if (!source) return fail(std::move(source.error()));
    if (*source) return AggregateValue::of_count((*source)->total_rows());
    uint64_t rows = 0;
    auto visited = table.visit_matching_rows(at, conditions, scope, [&](const Row&) { ++rows; });
    if (!visited) return fail(std::move(visited.error()));
    return AggregateValue::of_count(rows);
}

}  // namespace

Answer aggregate_column_direct(DirectAggregateTable& table, const SnapshotStamp& at, std::optional<uint16_t> column_id,
                               std::span<const QueryCondition> conditions, AggregateFunction function,
                               const CancellationScope* scope) {
    if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));

    if (!column_id) {
        if (function != AggregateFunction::Count) return std::nullopt;
        return row_count(table, at, conditions, scope);
    }

    const bool statistics_answer = function == AggregateFunction::Count || function == AggregateFunction::Min ||
                                   function == AggregateFunction::Max;
    // The run's statistics know nothing of the rows in memory.
    if (conditions.empty() && table.run_count() == 1 && statistics_answer && !table.has_unflushed_rows()) {
        const uint16_t ids[] = {*column_id};
        auto stats = table.scan_single_run_direct(at, ids);
        if (!stats) return fail(std::move(stats.error()));
        if (*stats) {
            auto entry = (*stats)->find(*column_id);
            if (entry != (*stats)->end()) {
                if (auto answer = from_statistics(entry->second, table.row_count(), function)) return answer;
            }
        }
    }

    const ColumnDef* def = table.schema().find_column(*column_id);
    const TypeId type = def != nullptr ? def->ty : TypeId(TypeKind::Bytes);
    const NumericKind kind = numeric_kind(type);
    if (kind == NumericKind::None) return std::nullopt;

    if (kind == NumericKind::Int64) {
        auto fold = fold_int64(table, at, conditions, *column_id, type, scope);
        if (!fold) return fail(std::move(fold.error()));
        return int_answer(*fold, function);
    }
    const ProjectedColumn projection[] = {{*column_id, type}};
    auto source = table.scan_batches_direct(at, projection, conditions);
    if (!source) return fail(std::move(source.error()));
    if (*source) {
        if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
        auto fold = fold_float64_batches(**source, scope);
        if (!fold) return fail(std::move(fold.error()));
        return float_answer(*fold, function);
    }
    return fold_float64_rows(table, at, conditions, *column_id, function, scope);
}

Result<std::optional<Int64Fold>> fold_int64_column_direct(DirectAggregateTable& table, const SnapshotStamp& at,
                                                          uint16_t column_id,
                                                          std::span<const QueryCondition> conditions,
                                                          const CancellationScope* scope) {
    if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
    const ColumnDef* def = table.schema().find_column(column_id);
    if (def == nullptr || def->ty.kind() != TypeKind::Int64) return std::nullopt;
    auto fold = fold_int64(table, at, conditions, column_id, def->ty, scope);
    if (!fold) return fail(std::move(fold.error()));
    return *fold;
}

}  // namespace rerazuder::core
