/*
 * Builds a partial row for each distinct candidate, fills it column by column with what the
 * policies read, and hands the rows to the policy filter, which adds the admitted ids to the
 * bitmap. Budget checks sit between the column fetches, so a cancelled query stops before the next
 * one.
 */
#include "core/src/table/candidate_filters.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "core/src/execution/clock.h"
#include "core/src/security/row_security.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/saturating.h"
#include "core/src/trace/trace_meters.h"

namespace rerazuder::core {
namespace {

bool needs_filtering(const std::vector<uint64_t>& candidates, const CandidateReadSecurity& reader) {
    if (candidates.empty() || reader.principal.is_admin) return false;
    const auto& listed = reader.security.rls_tables;
    return std::find(listed.begin(), listed.end(), reader.table_name) != listed.end();
}

// A span that is not positive becomes 0, so the cast to unsigned cannot wrap.
uint64_t elapsed_nanos(Instant start) {
    const auto span = std::chrono::steady_clock::now() - start;
    return span.count() <= 0 ? 0 : static_cast<uint64_t>(std::chrono::nanoseconds(span).count());
}

}  // namespace

Result<RowIdBitmap> rls_filter_candidate_ids(const TableEngine& table, const std::vector<uint64_t>& candidates,
                                             const SnapshotStamp& at, const CandidateReadSecurity& reader,
                                             const AiQueryBudget* budget) {
    const Instant started = std::chrono::steady_clock::now();
    RowIdBitmap admitted;
    if (!needs_filtering(candidates, reader)) {
        for (uint64_t id : candidates) admitted.add(id);
        return admitted;
    }
    if (budget != nullptr) {
        if (auto checked = scored_query_check(*budget); !checked) return fail(std::move(checked.error()));
    }
    std::map<uint64_t, ColumnMap> rows;
    // Every candidate gets an entry before any fetch, so a row with no stored value in the policy
    // columns is still judged, with an empty map. Repeated ids share one entry.
    for (uint64_t id : candidates) rows.try_emplace(id);
    // Taken once, so that all columns of a row are judged against the same expiry time.
    const int64_t read_time = budget != nullptr ? budget->started_at_unix_nanos() : unix_nanos_now();
    uint64_t matches = 0;
    for (uint16_t column : read_policy_columns(reader.security, reader.table_name, reader.principal)) {
        if (budget != nullptr) {
            if (auto checked = scored_query_check(*budget); !checked) return fail(std::move(checked.error()));
        }
        auto values = read_column_for_row_ids_budgeted(table, candidates, column, at, read_time, budget);
        if (!values) return fail(std::move(values.error()));
        for (auto& [id, value] : *values) {
            const auto row = rows.find(id);
            if (row == rows.end()) continue;
            row->second.insert_or_assign(column, std::move(value));
            matches = saturating_add_u64(matches, 1);
        }
    }
    if (budget != nullptr) {
        // Three candidates with five matched values cost 8 units. The charge comes before the
        // policies run, so an exhausted budget yields no ids.
        const uint64_t units = saturating_add_u64(candidates.size(), matches);
        if (auto charged = charge_work_budget(*budget, units); !charged) return fail(std::move(charged.error()));
    }
    rls_filter_row_ids(reader.security, reader.table_name, reader.principal, std::move(rows), admitted);
    trace_add_retrieval(elapsed_nanos(started), candidates.size(), matches);
    return admitted;
}

}  // namespace rerazuder::core
