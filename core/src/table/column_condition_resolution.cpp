/*
 * Finds the rows meeting a column condition by collecting row ids generously and judging them
 * strictly afterwards. resolve_column_condition pools ids from the in-memory versions and, through
 * run_column_candidates, from each run; verified_live_rows then makes the one final decision on
 * them. The gathering may name too many rows but must not miss one, because an id left out is not
 * looked at again. An error from any store ends the whole resolution.
 */
#include "core/src/table/column_condition_resolution.h"

#include <cmath>
#include <utility>

#include "core/src/sorted_run/global_index/learned_range_lookup.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/search/column_condition_scan.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_runs.h"
#include "platform/src/invariant.h"
#include "platform/src/overloaded.h"

namespace rerazuder::core {
namespace {

// The pointer is borrowed from the table's index map, and null sends the caller to a scan of the
// run's pages instead. With a second run present, or another run id, the index could not be taken
// to list this run's rows.
const ColumnLearnedRangeSnapshot* usable_learned_index(const TableEngine& table, const SortedRun& run,
                                                       uint16_t column_id) {
    if (table.run_refs.size() != 1 || table.run_refs.front().run_id != run.header().run_id) return nullptr;
    if ((run.header().flags & kRunFlagUniqueRowIds) == 0) return nullptr;
    auto it = table.run_range_indexes->find(column_id);
    return it == table.run_range_indexes->end() ? nullptr : &it->second;
}

// Order keys covering [lo, hi] whatever the flags (the rows are checked
// afterwards); both zeros count as zero, so the span runs from -0.0 to +0.0.
std::pair<uint64_t, uint64_t> f64_key_span(double lo, double hi) {
    return {order_key_f64(lo == 0 ? -0.0 : lo), order_key_f64(hi == 0 ? 0.0 : hi)};
}

}  // namespace

bool is_column_value_condition(const QueryCondition& condition) {
    using Q = QueryCondition;
    return std::holds_alternative<Q::Range>(condition.condition) ||
           std::holds_alternative<Q::RangeF64>(condition.condition) ||
           std::holds_alternative<Q::IsNull>(condition.condition) ||
           std::holds_alternative<Q::IsNotNull>(condition.condition);
}

Result<std::vector<uint64_t>> run_column_candidates(const TableEngine& table, const SortedRun& run,
                                                    const QueryCondition& condition, const SnapshotStamp& at) {
    using Q = QueryCondition;
    using Ids = Result<std::vector<uint64_t>>;
    return std::visit(
        platform::Overloaded{
            [&](const Q::Range& c) -> Ids {
                if (const auto* index = usable_learned_index(table, run, c.column_id)) {
                    return learned_range_row_ids(*index, order_key_i64(c.lo), order_key_i64(c.hi));
                }
                return scan_column_i64(run, c.column_id, c.lo, c.hi);
            },
            [&](const Q::RangeF64& c) -> Ids {
                // A NaN bound compares false with every value, so no row can match. Answering here
                // also keeps a NaN from being turned into an order key.
                if (std::isnan(c.lo) || std::isnan(c.hi)) return std::vector<uint64_t>{};
                if (const auto* index = usable_learned_index(table, run, c.column_id)) {
                    const auto [lo_key, hi_key] = f64_key_span(c.lo, c.hi);
                    // The inclusive flags play no part in the key span: for values strictly above
                    // 5.0, rows holding exactly 5.0 are named too, and the later matches_row check
                    // drops them.
                    return learned_range_row_ids(*index, lo_key, hi_key);
                }
                return scan_column_f64(run, c.column_id, c.lo, c.lo_inclusive, c.hi, c.hi_inclusive);
            },
            [&](const Q::IsNull& c) -> Ids {
                // The null scans take the read point, while the range scans above do not, so those
                // can also name versions that a reader at that point does not see.
                auto ids = scan_nulls(run, c.column_id, true, at);
                if (!ids) return fail(std::move(ids.error()));
                return sort_dedup_u64(std::move(*ids));
            },
            [&](const Q::IsNotNull& c) -> Ids {
                auto ids = scan_nulls(run, c.column_id, false, at);
                if (!ids) return fail(std::move(ids.error()));
                return sort_dedup_u64(std::move(*ids));
            },
            [](const auto&) -> Ids {
                // Callers test is_column_value_condition first; another kind of condition arriving
                // here is a programming error, not a failed query.
                platform::invariant_failed("run column candidates asked for a condition without a column value");
            },
        },
        condition.condition);
}

Result<std::vector<uint64_t>> verified_live_rows(const TableEngine& table, std::vector<uint64_t> candidates,
                                                 const SnapshotStamp& at, int64_t now,
                                                 const std::function<bool(const Row&)>& keep) {
    // The same row id can come from memory and from several runs, so duplicates go before the rows
    // are fetched, and an empty list costs no read.
    candidates = sort_dedup_u64(std::move(candidates));
    if (candidates.empty()) return candidates;
    auto rows = fetch_rows(table, candidates, at, now);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<uint64_t> out;
    out.reserve(rows->size());
    for (const Row& row : *rows) {
        if (keep(row)) out.push_back(row.row_id.value);
    }
    return sort_dedup_u64(std::move(out));
}

Result<RowIdSet> resolve_column_condition(const TableEngine& table, const QueryCondition& condition,
                                          const SnapshotStamp& at, int64_t now) {
    std::vector<uint64_t> candidates;
    auto in_memory = in_memory_visible_versions(table, at);
    if (!in_memory) return fail(std::move(in_memory.error()));
    for (const auto& [row_id, version] : *in_memory) {
        // A row deleted or moved out of range in memory is merely not proposed here; a run may
        // still propose it from an older version.
        if (!version.row.deleted && condition.matches_row(version.row.columns, table.schema)) {
            candidates.push_back(row_id);
        }
    }
    for (const RunRef& ref : table.run_refs) {
        auto run = open_table_run(table, ref.run_id);
        if (!run) return fail(std::move(run.error()));
        auto ids = run_column_candidates(table, *run, condition, at);
        if (!ids) return fail(std::move(ids.error()));
        candidates.insert(candidates.end(), ids->begin(), ids->end());
    }
    // If a run holds 5 for row 7 and memory holds a newer 50, the range 1 to 10 gets row 7 from
    // the run; the fetched row shows 50 and is dropped.
    auto kept = verified_live_rows(table, std::move(candidates), at, now,
                                   [&](const Row& row) { return condition.matches_row(row.columns, table.schema); });
    if (!kept) return fail(std::move(kept.error()));
    return RowIdSet::from_ids(std::move(*kept));
}

}  // namespace rerazuder::core
