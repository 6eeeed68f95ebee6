#include "core/src/table/row_visitors/incremental_view_groups.h"

#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/src/saturating.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/row_visitors/statement_bytes.h"

namespace rerazuder::core {
namespace {

QueryResult<void> add_sums(const IncrementalAggregateView& plan, const Row& row, GroupState& state) {
    std::set<uint16_t> added;  // a column summed by two outputs is added once
    for (const IncrementalAggregateOutput& output : plan.outputs) {
        const auto* sum = std::get_if<SumAggregate>(&output.kind);
        if (sum == nullptr) continue;
        auto cell = row.columns.find(sum->source_column);
        if (cell == row.columns.end() || cell->second.kind() != ValueKind::Int64) {
            return fail(QueryError::schema("incremental SUM column must be non-null BIGINT"));
        }
        if (!added.insert(sum->source_column).second) continue;
        int64_t& total = state.sums[sum->source_column];
        if (__builtin_add_overflow(total, cell->second.as_int64(), &total)) {
            return fail(QueryError::schema("SUM overflow"));
        }
    }
    return {};
}

}  // namespace

uint64_t group_state_bytes(const ByteKey& key, const Value& group_value, std::size_t output_count) {
    uint64_t total = saturating_add_u64(key.size(), 120);
    total = saturating_add_u64(total, value_payload_bytes(group_value));
    const uint64_t per_output = output_count > UINT64_MAX / 32 ? UINT64_MAX : 32 * static_cast<uint64_t>(output_count);
    return saturating_add_u64(saturating_add_u64(total, per_output), 32);
}

Result<void> accumulate_group_states(const TableEngine& source_table, const SnapshotStamp& at,
                                     const CancellationScope* scope, VisibleRowVisitorContext& context,
                                     GroupAccumulation& accumulation) {
    const IncrementalAggregateView& plan = accumulation.plan;
    return visit_visible_rows(source_table, at, scope, context, [&](const Row& row) -> QueryResult<void> {
        auto cell = row.columns.find(plan.group_column);
        if (cell == row.columns.end()) return fail(QueryError::schema("incremental group column is missing"));
        if (cell->second.is_null()) return fail(QueryError::schema("incremental group column cannot be NULL"));
        ByteKey key = value_key_bytes(cell->second);
        auto group = accumulation.group_states.find(key);
        if (group == accumulation.group_states.end()) {
            if (accumulation.group_states.size() >= kIncrementalGroupLimit) {
                return fail(QueryError::schema(fmt::format(
                    "incremental materialized view exceeds limit of {} groups", kIncrementalGroupLimit)));
            }
            const uint64_t bytes = saturating_add_u64(accumulation.state_bytes,
                                                      group_state_bytes(key, cell->second, plan.outputs.size()));
            if (bytes > kIncrementalStateByteLimit) {
                return fail(QueryError::core(Error::resource_limit_exceeded(
                    "incremental materialized view group state bytes", bytes, kIncrementalStateByteLimit)));
            }
            accumulation.state_bytes = bytes;
            group = accumulation.group_states.emplace(std::move(key), GroupState{cell->second, 0, {}}).first;
        }
        GroupState& state = group->second;
        if (__builtin_add_overflow(state.count, int64_t{1}, &state.count)) {
            return fail(QueryError::schema("COUNT overflow"));
        }
        return add_sums(plan, row, state);
    });
}

Result<void> load_existing_view_groups(const TableEngine& view_table, const SnapshotStamp& at,
                                       const CancellationScope* scope, VisibleRowVisitorContext& context,
                                       ExistingViewGroups& existing) {
    existing.existing_rows.reserve(existing.delta_groups.size());
    return visit_visible_rows(view_table, at, scope, context, [&](const Row& row) -> QueryResult<void> {
        auto cell = row.columns.find(existing.group_output_column);
        if (cell == row.columns.end()) return {};
        ByteKey key = value_key_bytes(cell->second);
        if (!existing.delta_groups.contains(key)) return {};
        auto stored = existing.existing_rows.find(key);
        if (stored != existing.existing_rows.end()) {
            stored->second = row;  // a replacement is not charged again
            return {};
        }
        const uint64_t bytes = saturating_add_u64(
            existing.state_bytes, saturating_add_u64(24 + key.size(), row_set_byte_estimate(row)));
        if (bytes > kIncrementalStateByteLimit) {
            return fail(QueryError::core(Error::resource_limit_exceeded(
                "incremental materialized view existing state bytes", bytes, kIncrementalStateByteLimit)));
        }
        existing.state_bytes = bytes;
        existing.existing_rows.emplace(std::move(key), row);
        return {};
    });
}

}  // namespace rerazuder::core
