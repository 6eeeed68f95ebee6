#include "query/src/plan/fk_join_row_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rerazuder::query::plan {

namespace {

bool sorts_as_null(const core::Value& v) {
    return v.is_null() || (v.kind() == core::ValueKind::Float64 && std::isnan(v.as_float64()));
}

int three_way(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Both non-NULL, of one column and so of one kind.
int compare_present(const core::Value& a, const core::Value& b) {
    switch (a.kind()) {
        case core::ValueKind::Bool: return three_way(a.as_bool(), b.as_bool());
        case core::ValueKind::Int64: return three_way(a.as_int64(), b.as_int64());
        case core::ValueKind::Float64: return three_way(a.as_float64(), b.as_float64());
        // Unsigned bytes, a prefix first: the order of SQLite's BINARY collation.
        case core::ValueKind::Bytes: {
            const auto& x = a.as_bytes();
            const auto& y = b.as_bytes();
            const std::size_t common = std::min(x.size(), y.size());
            const int order = common == 0 ? 0 : std::memcmp(x.data(), y.data(), common);
            if (order != 0) return order < 0 ? -1 : 1;
            return three_way(x.size(), y.size());
        }
        default: return 0;
    }
}

}  // namespace

int compare_sort_values(const core::Value& a, const core::Value& b, const FkJoinSortKey& key) {
    const bool a_null = sorts_as_null(a);
    const bool b_null = sorts_as_null(b);
    if (a_null || b_null) {
        if (a_null && b_null) return 0;
        return a_null == key.nulls_first ? -1 : 1;
    }
    const int order = compare_present(a, b);
    return key.descending ? -order : order;
}

void sort_fk_join_rows(std::vector<FkJoinRow>& rows, std::span<const FkJoinSortKey> keys) {
    if (keys.empty() || rows.size() < 2) return;
    std::stable_sort(rows.begin(), rows.end(), [&](const FkJoinRow& x, const FkJoinRow& y) {
        for (const FkJoinSortKey& key : keys) {
            if (const int order = compare_sort_values(x[key.index], y[key.index], key); order != 0) return order < 0;
        }
        return false;
    });
}

}  // namespace rerazuder::query::plan
