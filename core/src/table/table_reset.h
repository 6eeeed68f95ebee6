#pragma once

// Operations that replace whole parts of a table's in-memory state, on the
// writer's copy under the table's lock.

#include <cstdint>

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Empties the table. The global index file is removed durably first (a
// failed removal is Io and changes nothing). Its live runs are retired at
// `epoch` (their files stay until no snapshot needs them) and the manifest
// saying so is published first: when that write fails the error is returned
// and nothing changed. A live run created at or after `epoch` came after the
// truncate and stays.
Result<void> reset_table_state(TableEngine& table, uint64_t epoch);

// Puts a new schema in place: the auto-increment state follows it (to be
// seeded again), cached results are forgotten and the shadow files removed.
// The schema is in place whatever is returned; an error is the removal's.
Result<void> install_schema(TableEngine& table, Schema schema);

void invalidate_result_cache(const TableEngine& table);

// Removes the table's `_shadow` directory (the SQL layer's spill copies of its
// rows) with everything in it, durably; no such directory is success, a
// failed removal is Io.
Result<void> remove_shadow_files(const TableEngine& table);

}  // namespace rerazuder::core
