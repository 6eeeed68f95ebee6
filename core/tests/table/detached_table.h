#pragma once

// A table kept outside a database (tests, benchmarks), and where its run
// files are for a test's own system calls on them. No gtest here: the
// benchmarks use it too.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/src/durable_file/directories.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_open_context.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core::testing {

// The table make_table_engine makes, given the handles of its directory
// (opened as a root) and of the `_runs` and `_idx` beneath it that exist. A
// directory that cannot be opened leaves the table without storage, as the
// handle-less form makes it.
inline TableEngine detached_table(const std::string& dir_path, uint64_t table_id, std::string name, Schema schema) {
    TableEngine table = make_table_engine(table_id, std::move(name), std::move(schema));
    auto dir = open_durable_root(dir_path);
    if (!dir) return table;
    const auto opened = [](DurableResult<DurableDir> sub) -> std::shared_ptr<const DurableDir> {
        if (!sub) return nullptr;
        return std::make_shared<const DurableDir>(std::move(*sub));
    };
    TableStorageHandles storage;
    storage.runs_dir = opened(open_durable_dir(*dir, kRunsDirName));
    storage.index_dir = opened(open_durable_dir(*dir, kGlobalIndexDirName));
    storage.table_dir = std::make_shared<const DurableDir>(std::move(*dir));
    attach_table_context(table, TableOpenContext{}, std::move(storage));
    return table;
}

// The path of the table's run file `run_id`, for a test to damage, move or
// look at with plain system calls (the engine itself reaches it through the
// runs handle): the runs handle's path and the run file name's one writer.
// Empty for a table without a runs directory.
inline std::string run_file_at(const TableEngine& table, RunId run_id) {
    auto runs = table_runs_directory(table);
    return runs ? runs->path + "/" + run_file_name(run_id) : std::string();
}

}  // namespace rerazuder::core::testing
