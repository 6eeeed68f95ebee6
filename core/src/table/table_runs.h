#pragma once

// The files of a table's `_runs` directory, opened through one path so that
// every reader gets the table's page caches and table id, and an unstamped
// run takes the creation epoch its run reference records. Reads take the
// runs the table keeps open; open_table_run gives a private, fresh open.

#include <memory>
#include <string>
#include <vector>

#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

std::string runs_directory_path(const TableEngine& table);

// "r-{}.sr" (run id in decimal) in the runs directory.
std::string run_file_path(const TableEngine& table, RunId run_id);

// Io when the file is missing; the run's own open and format errors as they are.
Result<SortedRun> open_table_run(const TableEngine& table, RunId run_id);

// The run as the table's reads share it: kept open with its decoded memo,
// opened by open_table_run only the first time.
Result<std::shared_ptr<const SortedRun>> kept_table_run(const TableEngine& table, RunId run_id);

// Every live run in `run_refs` order, or the first failure.
Result<std::vector<std::shared_ptr<const SortedRun>>> kept_table_runs(const TableEngine& table);

// The table's manifest record as its state stands, stamped with `epoch`.
Manifest table_manifest(const TableEngine& table, uint64_t epoch);

// Publishes the table's manifest crash-safely; the old one stays on failure.
Result<void> write_table_manifest(const TableEngine& table, uint64_t epoch);

}  // namespace rerazuder::core
