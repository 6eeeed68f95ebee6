#include "core/src/table/retired_runs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

bool is_live(const TableEngine& table, RunId run_id) {
    return std::any_of(table.run_refs.begin(), table.run_refs.end(),
                       [&](const RunRef& ref) { return ref.run_id == run_id; });
}

}  // namespace

Result<void> remove_run_file(const TableEngine& table, RunId run_id) {
    const std::string name = run_file_name(run_id);
    if (table.storage && table.storage->runs_dir) {
        if (auto removed = remove_durable_file(*table.storage->runs_dir, name); !removed) {
            return fail(Error::io(std::move(removed.error())));
        }
        return {};
    }
    auto runs_dir = open_durable_root(runs_directory_path(table));
    if (!runs_dir) return fail(Error::io(std::move(runs_dir.error())));
    if (auto removed = remove_durable_file(*runs_dir, name); !removed) return fail(Error::io(std::move(removed.error())));
    return {};
}

Result<uint64_t> remove_retired_runs(TableEngine& table, uint64_t oldest_pinned_epoch,
                                     const std::set<RunId>& pinned_run_ids) {
    if (table.retired_runs.empty()) return uint64_t{0};
    std::vector<RetiredRun> staying;
    uint64_t removed = 0;
    for (const RetiredRun& retired : table.retired_runs) {
        const bool needed = retired.retire_epoch > oldest_pinned_epoch || pinned_run_ids.contains(retired.run_id) ||
                            is_live(table, retired.run_id);
        if (needed || !remove_run_file(table, retired.run_id)) {
            staying.push_back(retired);
            continue;
        }
        ++removed;
    }
    table.retired_runs = std::move(staying);
    if (removed == 0) return uint64_t{0};
    if (auto written = write_table_manifest(table, table.epoch_state->visible_epoch()); !written) {
        return fail(std::move(written.error()));
    }
    return removed;
}

}  // namespace rerazuder::core
