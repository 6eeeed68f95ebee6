/*
 * Resolves lists of conditions to row id sets by asking the resolver for one condition at a time.
 * Two functions intersect the sets of all conditions, in the given order or by ascending
 * evaluation rank with an early stop, while resolve_scored_conditions keeps the sets of the scored
 * kinds apart. The first error or cancellation ends the work and drops the sets found so far.
 */
#include "core/src/table/condition_sets.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/src/sorted_run/search/condition_fingerprint.h"

namespace rerazuder::core {

bool is_scored_condition(const QueryCondition& condition) {
    using Q = QueryCondition;
    return std::holds_alternative<Q::Ann>(condition.condition) ||
           std::holds_alternative<Q::SparseMatch>(condition.condition) ||
           std::holds_alternative<Q::MinHashSimilar>(condition.condition);
}

Result<std::vector<RowIdSet>> resolve_scored_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                                        const std::vector<QueryCondition>& conditions,
                                                        const SnapshotStamp& at) {
    std::vector<RowIdSet> sets;
    for (const QueryCondition& condition : conditions) {
        // Skipped conditions leave no placeholder, so a set's index in the result is not its
        // condition's index in the list: for range, Ann, null, SparseMatch the result has two
        // sets, 0 for Ann and 1 for SparseMatch.
        if (!is_scored_condition(condition)) continue;
        auto set = resolver.condition_row_ids(table, condition, at);
        if (!set) return fail(std::move(set.error()));
        sets.push_back(std::move(*set));
    }
    return sets;
}

Result<RowIdSet> resolve_all_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                        const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                        const CancellationScope* scope) {
    std::vector<RowIdSet> sets;
    sets.reserve(conditions.size());
    for (const QueryCondition& condition : conditions) {
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
        auto set = resolver.condition_row_ids(table, condition, at);
        if (!set) return fail(std::move(set.error()));
        sets.push_back(std::move(*set));
    }
    return RowIdSet::combine(std::move(sets));
}

Result<RowIdSet> resolve_conditions_cheapest_first(const TableEngine& table, const ConditionResolver& resolver,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const SnapshotStamp& at, const CancellationScope* scope) {
    std::vector<const QueryCondition*> order;
    order.reserve(conditions.size());
    // Sorting pointers leaves the caller's list untouched and copies no condition; they stay valid
    // because `conditions` outlives this call.
    for (const QueryCondition& condition : conditions) order.push_back(&condition);
    std::stable_sort(order.begin(), order.end(), [](const QueryCondition* a, const QueryCondition* b) {
        return condition_evaluation_rank(*a) < condition_evaluation_rank(*b);
    });
    std::vector<RowIdSet> sets;
    sets.reserve(order.size());
    for (const QueryCondition* condition : order) {
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
        auto set = resolver.condition_row_ids(table, *condition, at);
        if (!set) return fail(std::move(set.error()));
        // Measured before the move on the next line, after which `set` no longer holds the rows.
        const bool empty = set->cardinality() == 0;
        sets.push_back(std::move(*set));
        // The empty set has already been pushed, so combining the sets gathered so far gives the
        // empty result although later conditions were never resolved.
        if (empty) break;
    }
    return RowIdSet::combine(std::move(sets));
}

}  // namespace rerazuder::core
