#include "core/src/table/flush.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/src/table/table_internals.h"
#include "core/src/table/table_runs.h"
#include "core/src/fault_point_error.h"

namespace rerazuder::core {

Result<uint64_t> allocate_run_id(TableEngine& table) {
    if (table.mutable_files(table_internal).next_run_id == std::numeric_limits<uint64_t>::max()) {
        return fail(Error::full("run-id namespace exhausted"));
    }
    return table.mutable_files(table_internal).next_run_id++;
}

RunWriteOptions level0_run_write_options(const Schema& schema, const TableRunKeys& keys, uint64_t run_id,
                                         uint64_t epoch_created) {
    RunWriteOptions options;
    seal_run_with(options, keys);
    options.run_id = run_id;
    options.schema = run_schema_of(schema);
    options.epoch_created = epoch_created;
    options.level = 0;
    return options;
}

namespace {

// `rows` are in (row id, epoch) order.
bool one_live_version_per_row(const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].deleted) return false;
        if (i > 0 && rows[i].row_id.value == rows[i - 1].row_id.value) return false;
    }
    return true;
}

}  // namespace

void drain_memtable_to_mutable_run(TableEngine& table) {
    mutable_run_insert_sorted(table.mutable_memory(table_internal).mutable_run, memtable_drain(table.mutable_memory(table_internal).memtable));
}

Result<void> flush_mutable_run(TableEngine& table, uint64_t epoch_created) {
    if (mutable_run_is_empty(table.mutable_memory(table_internal).mutable_run)) return {};
    auto run_id = allocate_run_id(table);
    if (!run_id) return fail(std::move(run_id.error()));
    // Copied, not taken: the versions stay readable in the mutable run until
    // the run that replaces them exists.
    std::vector<RowVersion> versions = mutable_run_sorted_versions(table.mutable_memory(table_internal).mutable_run);
    if (versions.empty()) return {};
    std::vector<Row> rows;
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    rows.reserve(versions.size());
    hlcs.reserve(versions.size());
    // A commit of this table can be installed while an earlier epoch of
    // another table is still unpublished, so the visible epoch may lag the
    // newest version here: the run is created at the newest epoch it holds.
    for (RowVersion& version : versions) {
        epoch_created = std::max(epoch_created, version.epoch());
        rows.push_back(std::move(version.row));
        hlcs.push_back(version.commit_ts);
    }
    if (auto reached = consult_fault_point("table.flush.write"); !reached) return reached;
    const TableRunKeys keys = table_run_keys(table);
    RunWriteOptions options = level0_run_write_options(table.schema(), keys, *run_id, epoch_created);
    // One live version per row id, as a compaction without retained history
    // writes: readers then take a row's one version without the version choice.
    options.unique_row_ids = one_live_version_per_row(rows);
    auto header = SortedRun::write(run_file_path(table, *run_id), options, rows, hlcs);
    if (!header) return fail(std::move(header.error()));
    table.mutable_files(table_internal).run_refs.push_back(RunRef{*run_id, 0, epoch_created, header->row_count});
    table.mutable_files(table_internal).run_row_id_ranges.insert_or_assign(RunId{*run_id}, std::pair(header->min_row_id, header->max_row_id));
    table.mutable_memory(table_internal).mutable_run = MutableRun{};
    return {};
}

}  // namespace rerazuder::core
