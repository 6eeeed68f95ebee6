#include "core/src/table/table_reset.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/saturating.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {

void retire_live_runs(std::vector<RetiredRun>& retired, const std::vector<RunRef>& live, uint64_t epoch) {
    for (const RunRef& ref : live) retired.push_back(RetiredRun{ref.run_id, epoch});
}

}  // namespace

Result<void> reset_table_state(TableEngine& table, uint64_t epoch) {
    Manifest manifest = table_manifest(table, epoch);
    manifest.runs.clear();
    retire_live_runs(manifest.retired_runs, table.run_refs, epoch);
    manifest.row_count = 0;
    manifest.global_index_epoch = 0;
    if (auto written = publish_table_manifest(table, std::move(manifest)); !written) {
        return fail(std::move(written.error()));
    }
    retire_live_runs(table.retired_runs, table.run_refs, epoch);
    table.run_refs.clear();
    table.opened_runs->retain_only(table.run_refs);
    table.run_row_id_ranges.clear();
    table.run_lookup = TableRunLookup{};
    table.memtable = Memtable{};
    table.mutable_run = MutableRun{};
    table.primary_key_index = PrimaryKeyIndex{};
    table.deleted_by_key.clear();
    table.key_by_row.clear();
    table.key_by_row_tracked = false;
    table.row_count = 0;
    table.sample = ReservoirSample{};
    table.sample_complete = true;
    table.has_deletes = true;
    table.global_index_epoch = 0;
    table.indexes_ready = true;
    table.run_range_indexes = std::make_shared<const std::map<uint16_t, ColumnLearnedRangeSnapshot>>();
    drop_incremental_aggregates(table);
    table.tombstones = RowIdBitmap{};
    table.written_columns.clear();
    table.staged_rows.clear();
    table.staged_row_flags.clear();
    table.staged_deletions.clear();
    table.staged_truncate.reset();
    invalidate_result_cache(table);
    // The manifest already records no current global index; a file left
    // behind by a failed removal is only untidy.
    std::error_code ignored;
    std::filesystem::remove(table.dir_path + "/_idx/global.idx", ignored);
    table.write_count = saturating_add_u64(table.write_count, 1);
    return {};
}

void install_schema(TableEngine& table, Schema schema) {
    table.schema = std::move(schema);
    table.auto_increment = auto_increment_for(table.schema);
    invalidate_result_cache(table);
    remove_shadow_files(table);
}

void invalidate_result_cache(const TableEngine& table) {
    if (table.result_cache) table.result_cache->invalidate_all();
}

void remove_shadow_files(const TableEngine& table) {
    std::error_code ignored;
    std::filesystem::remove_all(table.dir_path + "/_shadow", ignored);
}

}  // namespace rerazuder::core
