#pragma once

// A condition resolver for tests that answers by brute force: the visible
// rows at the read point whose cells satisfy the condition. It counts its
// calls and can be told to fail.

#include <vector>

#include "core/src/table/conditions.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core::testing {

class ModelResolver final : public ConditionResolver {
public:
    Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                       const SnapshotStamp& at) const override {
        ++calls;
        if (failing) return fail(Error::other("resolver failed"));
        auto rows = collect_visible_rows(table, at, 0);
        if (!rows) return fail(std::move(rows.error()));
        std::vector<uint64_t> ids;
        for (const Row& row : *rows) {
            if (condition.matches_row(row.columns, table.schema())) ids.push_back(row.row_id.value);
        }
        return RowIdSet::sorted(sort_dedup_u64(std::move(ids)));
    }

    mutable int calls = 0;
    bool failing = false;
};

inline QueryCondition value_between(int64_t lo, int64_t hi) { return QueryCondition{QueryCondition::Range{2, lo, hi}}; }

}  // namespace rerazuder::core::testing
