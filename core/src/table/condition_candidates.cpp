#include "core/src/table/condition_candidates.h"

#include <utility>

#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

Result<RowIdSet> condition_candidates(const TableEngine& table, const ConditionResolver& resolver,
                                      const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                      const CancellationScope* scope) {
    std::vector<RowIdSet> sets;
    sets.reserve(conditions.size());
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
        auto set = resolver.condition_row_ids(table, conditions[i], at);
        if (!set) return fail(std::move(set.error()));
        sets.push_back(std::move(*set));
    }
    return RowIdSet::combine(std::move(sets));
}

}  // namespace rerazuder::core
