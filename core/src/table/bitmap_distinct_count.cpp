/*
 * Works through its preconditions from the schema to the loaded indexes and the run's header, and
 * only then asks for the keys. A precondition that does not hold gives an empty answer, while a
 * failing step gives an error, so a caller can fall back to another way of counting only in the
 * first case.
 */
#include "core/src/table/bitmap_distinct_count.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/src/table/search_request_checks.h"
#include "core/src/table/single_run_shortcuts.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

Result<std::optional<uint64_t>> bitmap_distinct_count(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                      const ConditionIndexProbes& probes, uint16_t column_id) {
    using Answer = std::optional<uint64_t>;
    if (!has_declared_index(table.schema, column_id, IndexKind::Bitmap)) return Answer();
    if (!reads_from_single_run(table)) return Answer();
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    // Taking the front reference relies on the single-run test above.
    auto run = kept_table_run(table, table.run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    // Older versions or tombstones in the run would make its keys more than
    // the live rows' values.
    if (table.row_count != (*run)->header().row_count) return Answer();
    auto keys = probes.bitmap_keys(table, column_id);
    if (!keys) return fail(std::move(keys.error()));
    const bool has_null_key = std::any_of(keys->begin(), keys->end(), [](const KeyBytes& key) { return key.empty(); });
    // Five keys with the empty one among them give 4.
    return Answer(keys->size() - (has_null_key ? 1 : 0));
}

}  // namespace rerazuder::core
