#include "core/src/table/table_reset.h"

#include <algorithm>
#include <utility>

#include "core/src/durable_file/removal.h"
#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/table_index_rows.h"
#include "core/src/table/table_internals.h"
#include "core/src/saturating.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {

// The live runs a truncate at `epoch` retires, and those it keeps: a run
// created at or after the epoch holds rows written after it. Only recovery
// meets one: it replays a truncate under a manifest that already lists the
// run a later spilled commit added.
struct TruncatedRuns {
    std::vector<RetiredRun> retired;
    std::vector<RunRef> kept;
    uint64_t kept_rows = 0;
};

TruncatedRuns split_at_truncate(const std::vector<RunRef>& live, uint64_t epoch) {
    TruncatedRuns runs;
    for (const RunRef& ref : live) {
        if (ref.epoch_created >= epoch) {
            runs.kept.push_back(ref);
            runs.kept_rows = saturating_add_u64(runs.kept_rows, ref.row_count);
        } else {
            runs.retired.push_back(RetiredRun{ref.run_id, epoch});
        }
    }
    return runs;
}

// Removes `rel` under the table's directory durably with `remove`; a path
// whose directory is missing has nothing to remove.
template <class Remove>
Result<void> remove_under_table(const TableEngine& table, std::string_view rel, Remove remove) {
    auto dir = table_directory(table);
    if (!dir) {
        if (dir.error().kind() == platform::IoErrorKind::NotFound) return {};
        return fail(Error::io(std::move(dir.error())));
    }
    auto removed = remove(*dir, rel);
    if (!removed && removed.error().kind() != platform::IoErrorKind::NotFound) {
        return fail(Error::io(std::move(removed.error())));
    }
    return {};
}

}  // namespace

Result<void> reset_table_state(TableEngine& table, uint64_t epoch) {
    // The global index covers rows the reset drops; the next open reads a
    // file left here. Removed first, so a failed removal changes nothing; a
    // crash before the manifest below replays the truncate at the next open.
    if (auto removed = remove_under_table(table, "_idx/global.idx", remove_durable_file); !removed) {
        return removed;
    }
    TruncatedRuns runs = split_at_truncate(table.mutable_files(table_internal).run_refs, epoch);
    Manifest manifest = table_manifest(table, epoch);
    manifest.runs = runs.kept;
    manifest.retired_runs.insert(manifest.retired_runs.end(), runs.retired.begin(), runs.retired.end());
    manifest.row_count = runs.kept_rows;
    manifest.global_index_epoch = 0;
    if (auto written = publish_table_manifest(table, std::move(manifest)); !written) {
        return fail(std::move(written.error()));
    }
    table.mutable_files(table_internal).retired_runs.insert(table.mutable_files(table_internal).retired_runs.end(), runs.retired.begin(), runs.retired.end());
    table.mutable_files(table_internal).run_refs = std::move(runs.kept);
    table.mutable_services(table_internal).opened_runs->retain_only(table.mutable_files(table_internal).run_refs);
    // Only the kept runs' row ids stay taken.
    std::erase_if(table.mutable_files(table_internal).run_row_id_ranges, [&](const auto& range) {
        return std::none_of(table.mutable_files(table_internal).run_refs.begin(), table.mutable_files(table_internal).run_refs.end(),
                            [&](const RunRef& ref) { return ref.run_id == range.first; });
    });
    table.mutable_files(table_internal).run_lookup = TableRunLookup{};
    table.mutable_memory(table_internal).memtable = empty_memtable_for(table.schema());
    table.mutable_memory(table_internal).mutable_run = MutableRun{};
    table.mutable_keys(table_internal).primary_key_index = PrimaryKeyIndex{};
    table.mutable_memory(table_internal).indexes = index::make_table_indexes(table.schema());
    table.mutable_keys(table_internal).deleted_by_key.clear();
    table.mutable_keys(table_internal).keys_by_row.reset();
    table.mutable_counters(table_internal).row_count = runs.kept_rows;
    // Kept runs' rows are sampled and indexed again on next use.
    table.mutable_changes(table_internal).sample.restart(ReservoirSample{}, table.mutable_files(table_internal).run_refs.empty());
    table.mutable_changes(table_internal).has_deletes = true;
    table.mutable_files(table_internal).global_index_epoch = 0;
    table.mutable_changes(table_internal).indexes_ready = table.mutable_files(table_internal).run_refs.empty();
    table.mutable_files(table_internal).run_range_indexes = std::make_shared<const std::map<uint16_t, ColumnLearnedRangeSnapshot>>();
    drop_incremental_aggregates(table);
    table.mutable_changes(table_internal).tombstones = RowIdBitmap{};
    table.mutable_changes(table_internal).written_columns.clear();
    table.mutable_staging(table_internal).staged.clear();
    invalidate_result_cache(table);
    table.mutable_counters(table_internal).write_count = saturating_add_u64(table.mutable_counters(table_internal).write_count, 1);
    return {};
}

Result<void> install_schema(TableEngine& table, Schema schema) {
    table.mutable_identity(table_internal).schema = std::move(schema);
    table.mutable_keys(table_internal).auto_increment = auto_increment_for(table.schema());
    fit_indexes_to_schema(table);
    invalidate_result_cache(table);
    return remove_shadow_files(table);
}

void invalidate_result_cache(const TableEngine& table) {
    if (table.services().result_cache) table.services().result_cache->invalidate_all();
}

Result<void> remove_shadow_files(const TableEngine& table) {
    return remove_under_table(table, "_shadow", remove_durable_tree);
}

}  // namespace rerazuder::core
