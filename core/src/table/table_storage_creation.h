#pragma once

// A new table's storage: the rest of the directory the create-table path
// made for it (`_runs`, `schema.json`, the first `_mf`) and the table's
// engine in its empty state. No catalog or log record is written here.

#include <cstdint>
#include <string>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_open_context.h"

namespace rerazuder::core {

// `table_path` is the full path of `context.table_dir`, which must be empty:
// a directory holding anything is refused (InvalidArgument), so nothing of
// another attempt is ever taken for the new table's. Schema errors come back
// before anything is written. A failure after that removes everything this
// call wrote (the directory is flushed), leaving it empty as it was given.
Result<TableEngine> create_table_storage(const std::string& table_path, Schema schema, uint64_t table_id,
                                         TableOpenContext context);

// Publishes `schema.json` directly beneath `dir`, in plain form. Errors:
// Schema "encode schema: {}" (nothing written); Io.
Result<void> write_schema_json_at(const DurableDir& dir, const Schema& schema);

}  // namespace rerazuder::core
