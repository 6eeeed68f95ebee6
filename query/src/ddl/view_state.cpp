#include "query/src/ddl/view_state.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/include/reads/value_key_bytes.h"
#include "core/include/reads/visible_scan.h"
#include "core/include/database/table_lookup.h"
#include "query/src/router/name_resolution.h"

namespace rerazuder::query::ddl {

namespace {

std::uint64_t value_payload(const core::Value& value) {
    // The payload of a staged row of this one value, less its pair.
    constexpr std::uint64_t kPairBytes = 48;
    return estimate_staged_row_bytes(StagedRow{core::Cell{0, value}}) - kPairBytes;
}

QueryResult<void> refuse(std::string text) {
    return fail(QueryError::core(core::Error::invalid_argument(std::move(text))));
}

}  // namespace

std::int64_t wall_clock_nanos() {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return nanos < 0 ? 0 : nanos;
}

std::uint64_t estimate_group_state_bytes(std::size_t key_length, const core::Value& group_value,
                                         std::size_t outputs) {
    std::uint64_t inner = add_saturating(add_saturating(key_length, 120), value_payload(group_value));
    std::uint64_t per_outputs = outputs > std::numeric_limits<std::uint64_t>::max() / 32
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : 32 * static_cast<std::uint64_t>(outputs);
    return add_saturating(add_saturating(32, inner), per_outputs);
}

QueryResult<void> fold_row_into_view_groups(const core::IncrementalAggregateView& plan, const core::Row& row,
                                            GroupStates& groups, std::uint64_t& bytes) {
    auto group = row.columns.find(plan.group_column);
    if (group == row.columns.end() || group->second.is_null()) {
        return refuse("incremental group column cannot be NULL");
    }
    GroupKey key = core::value_key_bytes(group->second);
    auto found = groups.find(key);
    if (found == groups.end()) {
        if (groups.size() >= kIncrementalGroupLimit) {
            return refuse(fmt::format("incremental materialized view exceeds limit of {} groups",
                                      kIncrementalGroupLimit));
        }
        const std::uint64_t state = estimate_group_state_bytes(key.size(), group->second, plan.outputs.size());
        bytes = add_saturating(bytes, state);
        if (bytes > kIncrementalStateBytes) {
            return fail(QueryError::core(core::Error::resource_limit_exceeded(
                "incremental materialized view group state bytes", bytes, kIncrementalStateBytes)));
        }
        found = groups.emplace(std::move(key), GroupState{group->second, 0, {}}).first;
    }
    GroupState& state = found->second;
    if (__builtin_add_overflow(state.count, 1, &state.count)) return refuse("integer overflow");
    for (const core::IncrementalAggregateOutput& output : plan.outputs) {
        const auto* sum = std::get_if<core::SumAggregate>(&output.kind);
        if (sum == nullptr) continue;
        auto value = row.columns.find(sum->source_column);
        if (value == row.columns.end() || value->second.kind() != core::ValueKind::Int64) {
            return refuse("incremental SUM input must be BIGINT");
        }
        std::int64_t& total = state.sums[sum->source_column];
        if (__builtin_add_overflow(total, value->second.as_int64(), &total)) return refuse("integer overflow");
    }
    return {};
}

QueryResult<ViewStates> collect_incremental_view_state(SqlSession& session, const core::Database& database,
                                                       const core::IncrementalAggregateView& plan,
                                                       const RegisteredQuery& query) {
    (void)session;
    QueryControl& control = *query.control;
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    auto pin = core::begin_snapshot(database.core());
    if (!pin) return fail(QueryError::core(std::move(pin.error())));
    auto handle = core::table_handle(database, plan.source_table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    ViewStates out;
    out.epoch = pin->epoch();
    std::optional<QueryError> stopped;
    std::uint64_t bytes = 0;
    core::Result<void> scanned;
    {
        core::TableLockGuard guard = core::lock_table(*handle);
        scanned = core::scan_visible_rows(guard.table(), pin->read_point(), wall_clock_nanos(), &control.scope(),
                                          [&](const core::Row& row) -> core::Result<void> {
                                              auto folded = fold_row_into_view_groups(plan, row, out.groups, bytes);
                                              if (folded) return {};
                                              stopped = std::move(folded.error());
                                              return core::fail(core::Error::other("visible-row callback failed"));
                                          });
    }
    if (stopped) return fail(std::move(*stopped));
    if (!scanned) {
        if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        return fail(QueryError::core(std::move(scanned.error())));
    }
    return out;
}

}  // namespace rerazuder::query::ddl
