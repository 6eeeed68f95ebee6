#pragma once

// A new table's storage: the rest of the directory the create-table path
// made for it (`_runs`, `schema.json`, the first `_mf`) and the table's
// engine in its empty state. No catalog or log record is written here.

#include <cstdint>
#include <memory>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_open_context.h"

namespace rerazuder::core {

// `context.table_dir` must be empty: a directory holding anything is refused
// (InvalidArgument), so nothing of another attempt is ever taken for the new
// table's. Schema errors come back before anything is written. A failure
// after that removes everything this call wrote (the directory is flushed),
// leaving it empty as it was given. The table keeps the directory's handle
// and the `_runs` handle made here: every later file of the table is
// reached through them.
Result<TableEngine> create_table_storage(Schema schema, uint64_t table_id, TableOpenContext context);

// The files alone, in the same order and with the same refusals and undo,
// for a table mounted later from them (a new database's first tables):
// returns the `_runs` handle.
Result<std::shared_ptr<const DurableDir>> lay_out_table_files(const DurableDir& dir, const Schema& schema,
                                                              uint64_t table_id,
                                                              const std::shared_ptr<const SecretKey>& database_key);

}  // namespace rerazuder::core
