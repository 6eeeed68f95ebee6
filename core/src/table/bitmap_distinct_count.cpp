#include "core/src/table/bitmap_distinct_count.h"

#include <utility>

#include "core/src/table/point_reads.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {

class UnavailableBitmapIndexKeys final : public BitmapIndexKeySource {
public:
    Result<std::optional<BitmapIndexKeys>> bitmap_index_keys(const TableEngine&, uint16_t) const override {
        return fail(Error::other("bitmap index keys are not available"));
    }
};

}  // namespace

std::shared_ptr<const BitmapIndexKeySource> unavailable_bitmap_index_keys() {
    static const auto source = std::make_shared<const UnavailableBitmapIndexKeys>();
    return source;
}

Result<std::optional<uint64_t>> bitmap_distinct_count(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                      const BitmapIndexKeySource& indexes, uint16_t column_id) {
    using Answer = std::optional<uint64_t>;
    if (table.ttl || in_memory_version_count(table) != 0 || table.run_refs.size() != 1) return Answer();
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    auto run = kept_table_run(table, table.run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    // Older versions or tombstones in the run would make its keys more than
    // the live rows' values.
    if (table.row_count != (*run)->header().row_count) return Answer();
    auto keys = indexes.bitmap_index_keys(table, column_id);
    if (!keys) return fail(std::move(keys.error()));
    if (!*keys) return Answer();
    const uint64_t distinct = (*keys)->distinct_keys;
    return Answer((*keys)->has_null_key && distinct > 0 ? distinct - 1 : distinct);
}

}  // namespace rerazuder::core
