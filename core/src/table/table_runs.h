#pragma once

// The files of a table's `_runs` directory, opened through one path so that
// every reader gets the table's page caches and table id, and an unstamped
// run takes the creation epoch its run reference records. Reads take the
// runs the table keeps open; open_table_run gives a private, fresh open.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

class RunRowSource;

// The table's directory: a handle of its own on the one the table was
// mounted or created with; NotFound for a table built in memory.
DurableResult<DurableDir> table_directory(const TableEngine& table);

// The table's `_runs`: a handle of its own on the one the table was mounted
// or created with, else opened under its directory.
DurableResult<DurableDir> table_runs_directory(const TableEngine& table);

// Where the table's directory is, as the handle opened on it names it: for
// messages. Empty for a table built in memory.
std::string table_directory_path(const TableEngine& table);

// Opened through the table's `_runs` handle. Io when the file is missing; the
// run's own open and format errors as they are.
// Writes the table's run file `run_id` in its runs directory (through the
// directory's handle, never by path).
Result<RunHeader> write_table_run(const TableEngine& table, RunId run_id, const RunWriteOptions& options,
                                  std::span<const Row> rows,
                                  std::span<const std::optional<types::HlcTimestamp>> commit_hlcs);
// The same from rows read where they lie.
Result<RunHeader> write_table_run(const TableEngine& table, RunId run_id, const RunWriteOptions& options,
                                  const RunRowSource& rows,
                                  std::span<const std::optional<types::HlcTimestamp>> commit_hlcs);
Result<SortedRun> open_table_run(const TableEngine& table, RunId run_id);

// The run as the table's reads share it: kept open with its decoded memo,
// opened by open_table_run only the first time.
Result<std::shared_ptr<const SortedRun>> kept_table_run(const TableEngine& table, RunId run_id);

// Every live run in `run_refs` order, or the first failure.
Result<std::vector<std::shared_ptr<const SortedRun>>> kept_table_runs(const TableEngine& table);

// The table's manifest record as its state stands, stamped with `epoch`.
Manifest table_manifest(const TableEngine& table, uint64_t epoch);

// What a table's manifest holds that replaying the log above its flushed
// epoch cannot rebuild: the live and retired runs, the checkpoint, the schema
// and global index it was written for, the TTL policy. Row writes change
// none of it; the counters they move (current epoch, next row id, live rows,
// AUTO_INCREMENT) are rebuilt at the next open by replay and counter
// reconciliation, so a change of rows alone leaves the manifest as it is.
struct RecordedStorage {
    std::vector<RunRef> runs;
    std::vector<RetiredRun> retired_runs;
    uint64_t flushed_epoch = 0;
    uint64_t schema_id = 0;
    uint64_t global_index_epoch = 0;
    std::optional<TtlPolicy> ttl;

    bool operator==(const RecordedStorage&) const = default;
};

RecordedStorage recorded_storage(const TableEngine& table);

// Publishes `manifest` as the table's manifest crash-safely, sealed in an
// encrypted database as every reader of the table expects; the old one stays
// on failure. `published` as Manifest::write sets it.
Result<void> publish_table_manifest(const TableEngine& table, Manifest manifest);
Result<void> publish_table_manifest(const TableEngine& table, Manifest manifest, bool& published);

// publish_table_manifest of the table's state stamped with `epoch`.
Result<void> write_table_manifest(const TableEngine& table, uint64_t epoch);

}  // namespace rerazuder::core
