#include "core/src/recovery/unpublished_runs.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/durable_file/directories.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/compaction.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_handles.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// The names in the table's `_runs` now: its own handle listed as it is (the
// listing reads a fresh open of it); only a table without one opens it here.
std::optional<std::vector<std::string>> list_run_dir(const TableEngine& table) {
    const TableStorageHandles* storage = table.files().storage.get();
    std::optional<DurableDir> opened;
    if (storage == nullptr || !storage->runs_dir) {
        auto runs_dir = table_runs_directory(table);
        if (!runs_dir) return std::nullopt;
        opened = std::move(*runs_dir);
    }
    const DurableDir& runs = opened ? *opened : *storage->runs_dir;
    // The run-lookup shards share the directory: names, not only files.
    auto names = platform::fs::read_directory_names(runs.handle.get());
    if (!names) return std::nullopt;
    return std::move(*names);
}

}  // namespace

std::uint64_t remove_unpublished_run_files(const TableEngine& table, const std::vector<std::string>* listed) {
    std::optional<std::vector<std::string>> listed_now;
    if (listed == nullptr) {
        listed_now = list_run_dir(table);
        if (!listed_now) return 0;
        listed = &*listed_now;
    }
    std::set<RunId> named;
    for (const RunRef& ref : table.files().run_refs) named.insert(ref.run_id);
    for (const RetiredRun& retired : table.files().retired_runs) named.insert(retired.run_id);
    std::uint64_t removed = 0;
    for (const std::string& name : *listed) {
        // Only the canonical name is the engine's own file.
        const std::optional<RunId> run_id = canonical_run_file_id(name);
        if (!run_id || named.contains(*run_id)) continue;
        if (remove_run_file(table, *run_id)) ++removed;
    }
    return removed;
}

void remove_unpublished_run_files(const MountedTables& tables, const RunDirNames* listed) {
    for (const std::uint64_t table_id : tables.table_ids()) {
        const std::optional<TableHandle> handle = tables.find(table_id);
        if (!handle) continue;
        const std::vector<std::string>* names = nullptr;
        if (listed != nullptr) {
            if (auto found = listed->find(table_id); found != listed->end()) names = &found->second;
        }
        const TableLockGuard guard = lock_table(*handle);
        (void)remove_unpublished_run_files(guard.table(), names);
    }
}

}  // namespace rerazuder::core
