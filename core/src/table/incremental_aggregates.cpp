#include "core/src/table/incremental_aggregates.h"

#include <cmath>
#include <memory>
#include <utility>

#include "core/src/execution/clock.h"
#include "core/src/table/conditions.h"
#include "core/src/table/row_counts.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

namespace {

using State = AggregateState;

State sum_or_avg(AggregateFunction function, const Int64Fold& ints, const RowAggregate::FloatFold& floats) {
    const bool avg = function == AggregateFunction::Avg;
    if (ints.count != 0) {
        return avg ? State{State::AvgInt{ints.count, ints.sum}} : State{State::SumInt{ints.count, ints.sum}};
    }
    if (floats.count != 0) {
        return avg ? State{State::AvgFloat{floats.sum, floats.count}} : State{State::SumFloat{floats.sum, floats.count}};
    }
    return State{};
}

State extreme(AggregateFunction function, const Int64Fold& ints, const RowAggregate::FloatFold& floats) {
    const bool min = function == AggregateFunction::Min;
    if (ints.count != 0) return min ? State{State::MinInt{ints.min}} : State{State::MaxInt{ints.max}};
    if (floats.min) return min ? State{State::MinFloat{*floats.min}} : State{State::MaxFloat{*floats.max}};
    return State{};
}

// Whether the appended extreme replaces the cached one: a NaN on the
// appended side never does, a NaN cached value always gives way.
bool replaces(double cached, double appended, bool smaller) {
    if (std::isnan(appended)) return false;
    if (std::isnan(cached)) return true;
    return smaller ? appended < cached : appended > cached;
}

struct Merge {
    template <class A, class B>
    State operator()(const A&, const B&) const {
        return State{};
    }
    State operator()(const State::Count& a, const State::Count& b) const { return State{State::Count{a.count + b.count}}; }
    State operator()(const State::SumInt& a, const State::SumInt& b) const {
        return State{State::SumInt{a.count + b.count, a.sum + b.sum}};
    }
    State operator()(const State::AvgInt& a, const State::AvgInt& b) const {
        return State{State::AvgInt{a.count + b.count, a.sum + b.sum}};
    }
    State operator()(const State::SumFloat& a, const State::SumFloat& b) const {
        return State{State::SumFloat{a.sum + b.sum, a.count + b.count}};
    }
    State operator()(const State::AvgFloat& a, const State::AvgFloat& b) const {
        return State{State::AvgFloat{a.sum + b.sum, a.count + b.count}};
    }
    State operator()(const State::MinInt& a, const State::MinInt& b) const {
        return State{State::MinInt{std::min(a.value, b.value)}};
    }
    State operator()(const State::MaxInt& a, const State::MaxInt& b) const {
        return State{State::MaxInt{std::max(a.value, b.value)}};
    }
    State operator()(const State::MinFloat& a, const State::MinFloat& b) const {
        return State{State::MinFloat{replaces(a.value, b.value, true) ? b.value : a.value}};
    }
    State operator()(const State::MaxFloat& a, const State::MaxFloat& b) const {
        return State{State::MaxFloat{replaces(a.value, b.value, false) ? b.value : a.value}};
    }
};

// The state of the visible rows at the read point, unexpired now, that
// satisfy every condition.
Result<AggregateState> aggregate_visible_rows(const TableEngine& table, const ConditionResolver& resolver,
                                              const AggregateRequest& request, const SnapshotStamp& at,
                                              const CancellationScope* scope) {
    std::optional<RowIdSet> candidates;
    if (!request.conditions.empty()) {
        auto resolved = resolve_all_conditions(table, resolver, request.conditions, at, scope);
        if (!resolved) return fail(std::move(resolved.error()));
        candidates = std::move(*resolved);
    }
    RowAggregate aggregate(request.column, request.function);
    auto scanned = scan_visible_rows(table, at, unix_nanos_now(), scope, [&](const Row& row) -> Result<void> {
        if (!candidates || candidates->contains(row.row_id.value)) aggregate.add(row);
        return {};
    });
    if (!scanned) return fail(std::move(scanned.error()));
    return aggregate.state();
}

// The rows whose ids were handed out from `first` on, as the read point sees
// them, that satisfy every condition.
Result<std::vector<Row>> appended_rows(const TableEngine& table, const ConditionResolver& resolver,
                                       const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                       uint64_t first, uint64_t end, const CancellationScope* scope) {
    std::vector<uint64_t> ids;
    ids.reserve(static_cast<std::size_t>(end - first));
    for (uint64_t id = first; id < end; ++id) {
        if (auto r = cancellation_status(scope, id - first); !r) return fail(std::move(r.error()));
        ids.push_back(id);
    }
    auto rows = fetch_rows_now(table, ids, at);
    if (!rows) return fail(std::move(rows.error()));
    if (auto r = cancellation_status(scope, 0); !r) return fail(std::move(r.error()));
    if (conditions.empty()) return rows;
    auto candidates = resolve_all_conditions(table, resolver, conditions, at, scope);
    if (!candidates) return fail(std::move(candidates.error()));
    std::erase_if(*rows, [&](const Row& row) { return !candidates->contains(row.row_id.value); });
    return rows;
}

void keep_state(TableEngine& table, uint64_t key, AggregateCacheEntry entry) {
    auto next = table.mutable_services(table_internal).incremental_aggregates ? std::make_shared<IncrementalAggregateCache>(*table.mutable_services(table_internal).incremental_aggregates)
                                             : std::make_shared<IncrementalAggregateCache>();
    next->entries.insert_or_assign(key, std::move(entry));
    table.mutable_services(table_internal).incremental_aggregates = std::move(next);
}

}  // namespace

RowAggregate::RowAggregate(std::optional<uint16_t> column, AggregateFunction function)
    : column_(column), function_(function) {}

void RowAggregate::add(const Row& row) {
    if (!column_) {
        ++rows_;
        return;
    }
    auto cell = row.columns.find(*column_);
    if (cell == row.columns.end()) return;
    switch (cell->second.kind()) {
        case ValueKind::Null: return;
        case ValueKind::Int64: {
            const int64_t v = cell->second.as_int64();
            ++ints_.count;
            ints_.sum += v;
            ints_.min = std::min(ints_.min, v);
            ints_.max = std::max(ints_.max, v);
            break;
        }
        case ValueKind::Float64: {
            const double v = cell->second.as_float64();
            ++floats_.count;
            floats_.sum += v;
            if (!std::isnan(v)) {
                floats_.min = floats_.min ? std::min(*floats_.min, v) : v;
                floats_.max = floats_.max ? std::max(*floats_.max, v) : v;
            }
            break;
        }
        default: break;
    }
    ++rows_;
}

AggregateState RowAggregate::state() const {
    switch (function_) {
        case AggregateFunction::Count: return rows_ == 0 ? State{} : State{State::Count{rows_}};
        case AggregateFunction::Sum:
        case AggregateFunction::Avg: return sum_or_avg(function_, ints_, floats_);
        default: return extreme(function_, ints_, floats_);
    }
}

AggregateState aggregate_rows(const std::vector<Row>& rows, std::optional<uint16_t> column,
                              AggregateFunction function) {
    RowAggregate aggregate(column, function);
    for (const Row& row : rows) aggregate.add(row);
    return aggregate.state();
}

AggregateState merge_aggregate_states(const AggregateState& cached, const AggregateState& appended) {
    if (std::holds_alternative<State::Empty>(cached.state)) return appended;
    if (std::holds_alternative<State::Empty>(appended.state)) return cached;
    return std::visit(Merge{}, cached.state, appended.state);
}

void drop_incremental_aggregates(TableEngine& table) { table.mutable_services(table_internal).incremental_aggregates.reset(); }

Result<IncrementalAggregateResult> incremental_aggregate(TableEngine& table, const ConditionResolver& resolver,
                                                         const AggregateRequest& request, const SnapshotStamp& at,
                                                         const CancellationScope* scope) {
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    const uint64_t next_row_id = table.mutable_memory(table_internal).next_row_id;
    // A kept state stays exact only while every change since is a row with a
    // new id; a tombstone write, a reset or a TTL policy end that, and a
    // reader at an older point does not see all the rows a state covers.
    const bool caches = !table.mutable_changes(table_internal).has_deletes && !table.mutable_counters(table_internal).ttl && in_memory_version_count(table) == 0 &&
                        read_point_covers_runs(table, at);
    if (caches && table.mutable_services(table_internal).incremental_aggregates) {
        const auto& entries = table.mutable_services(table_internal).incremental_aggregates->entries;
        if (auto it = entries.find(request.cache_key); it != entries.end()) {
            const AggregateCacheEntry& entry = it->second;
            if (entry.epoch == at.epoch) return IncrementalAggregateResult{entry.state, 0, true};
            if (entry.epoch < at.epoch && entry.high_water_row_id <= next_row_id) {
                auto rows = appended_rows(table, resolver, request.conditions, at, entry.high_water_row_id,
                                          next_row_id, scope);
                if (!rows) return fail(std::move(rows.error()));
                const uint64_t delta = next_row_id - entry.high_water_row_id;
                AggregateState merged =
                    merge_aggregate_states(entry.state, aggregate_rows(*rows, request.column, request.function));
                keep_state(table, request.cache_key, {merged, next_row_id, at.epoch});
                return IncrementalAggregateResult{std::move(merged), delta, true};
            }
        }
    }
    auto state = aggregate_visible_rows(table, resolver, request, at, scope);
    if (!state) return fail(std::move(state.error()));
    if (caches) keep_state(table, request.cache_key, {*state, next_row_id, at.epoch});
    return IncrementalAggregateResult{std::move(*state), 0, false};
}

}  // namespace rerazuder::core
