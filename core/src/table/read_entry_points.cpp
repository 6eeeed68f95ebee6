#include "core/src/table/read_entry_points.h"

#include <utility>

#include <fmt/format.h>

#include "core/src/execution/clock.h"

namespace rerazuder::core {

namespace {

class UnavailableFilteredRowQuery final : public FilteredRowQuery {
public:
    Result<std::vector<Row>> filtered_rows(const TableEngine&, const std::vector<QueryCondition>&,
                                           const SnapshotStamp&, int64_t) const override {
        return fail(Error::other("filtered row query is not available"));
    }
};

}  // namespace

std::shared_ptr<const FilteredRowQuery> unavailable_filtered_row_query() {
    static const auto query = std::make_shared<const UnavailableFilteredRowQuery>();
    return query;
}

Result<void> probe_read_hook(const TableEngine& table) {
    if (!table.read_hook) return {};
    return table.read_hook->check(table.table_id, table.write_count, false);
}

Result<std::vector<Row>> fk_join_rows(TableEngine& table, const TableIndexMaintenance& maintenance,
                                      const FilteredRowQuery& query, const std::vector<QueryCondition>& conditions,
                                      const SnapshotStamp& at) {
    if (auto vetted = probe_read_hook(table); !vetted) return fail(std::move(vetted.error()));
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    if (conditions.size() > kMaxQueryConditions) {
        return fail(Error::invalid_argument(fmt::format("query exceeds {} conditions", kMaxQueryConditions)));
    }
    return query.filtered_rows(table, conditions, at, unix_nanos_now());
}

}  // namespace rerazuder::core
