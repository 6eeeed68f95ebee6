/*
 * Turns a query's conditions into candidate row ids for one sorted run. run_condition_row_ids
 * checks the read point once and passes each condition to one_condition, which validates it and
 * answers it from the primary-key index, the run's column pages or the index probes. The resulting
 * sets are combined at the end.
 */
#include "core/src/table/run_condition_row_ids.h"

#include <algorithm>
#include <utility>

#include "core/src/table/column_condition_resolution.h"
#include "core/src/table/condition_row_ids.h"
#include "core/src/table/search_request_checks.h"

namespace rerazuder::core {
namespace {

// The index covers the whole table, so the id found may belong to a row outside this run.
RowIdSet indexed_key_rows(const TableEngine& table, const KeyBytes& key) {
    const std::optional<uint64_t> owner = primary_key_lookup(table.primary_key_index, key);
    return owner ? RowIdSet::single(*owner) : RowIdSet();
}

Result<RowIdSet> one_condition(const TableEngine& table, const QueryCondition& condition, const SortedRun& run,
                               const SnapshotStamp& at, const ConditionIndexProbes& probes) {
    if (auto checked = check_condition(table, condition); !checked) return fail(std::move(checked.error()));
    if (const auto* pk = std::get_if<QueryCondition::Pk>(&condition.condition)) {
        return indexed_key_rows(table, pk->value);
    }
    if (is_column_value_condition(condition)) {
        auto ids = run_column_candidates(table, run, condition, at);
        if (!ids) return fail(std::move(ids.error()));
        return RowIdSet::from_ids(std::move(*ids));
    }
    return index_condition_row_ids(table, condition, at, probes);
}

}  // namespace

Result<RowIdSet> run_condition_row_ids(const TableEngine& table, const std::vector<QueryCondition>& conditions,
                                       const SortedRun& run, const SnapshotStamp& at,
                                       const ConditionIndexProbes& probes) {
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    std::vector<RowIdSet> sets;
    sets.reserve(conditions.size());
    // An empty set does not end the loop, so an invalid condition further on still fails the call.
    for (const QueryCondition& condition : conditions) {
        auto set = one_condition(table, condition, run, at, probes);
        if (!set) return fail(std::move(set.error()));
        sets.push_back(std::move(*set));
    }
    // Sets {1, 4, 9} and {4, 9, 12} leave {4, 9}.
    return RowIdSet::combine(std::move(sets));
}

}  // namespace rerazuder::core
