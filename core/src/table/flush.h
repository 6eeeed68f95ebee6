#pragma once

// Writes everything the mutable run holds as one new level-0 sorted run and
// registers it in the table state. A failed write loses nothing: the mutable
// run is emptied only once the run file is in place.

#include <cstdint>

#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_run_keys.h"

namespace rerazuder::core {

// The next run id; Full "run-id namespace exhausted" once the space is used.
Result<uint64_t> allocate_run_id(TableEngine& table);

// The writer options of a new level-0 run of the table's rows, sealed with
// `keys` (which must outlive the write): the memtable flush's, also used for
// a commit's large insert.
RunWriteOptions level0_run_write_options(const Schema& schema, const TableRunKeys& keys, uint64_t run_id,
                                         uint64_t epoch_created);

// Moves every memtable version, sorted, into the mutable run's active layer.
void drain_memtable_to_mutable_run(TableEngine& table);

// Nothing to do for an empty mutable run (no run id is used). The new run is
// not yet in the published manifest: the checkpoint publishes it.
Result<void> flush_mutable_run(TableEngine& table, uint64_t epoch_created);

}  // namespace rerazuder::core
