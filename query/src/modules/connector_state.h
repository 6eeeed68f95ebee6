#pragma once

// The connector state file of an external table: `_vtab/<name>/state.json`
// under the database root, the complete state of a writable module's rows.
// The SQL layer only reads it, through the durable-file layer; the engine's
// commit replaces it whole. A missing file (ENOENT, or ENOTDIR on the way)
// and an empty one are an empty state; any other failure to tell is an
// error, never an empty state, so a write cannot replace rows it did not see.

#include <string>

#include "core/include/database.h"
#include "query/src/modules/external_entry.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::external {

// The fault point consulted before the file's status is read.
inline constexpr std::string_view kStateStatFaultPoint = "external.state.stat";

// In this order: the database usable (its Core error); the file's status
// (Schema "stat external state {path}: {text}"); a file above 64 MiB ("external
// table state file bytes", requested its length); the read (Schema "read
// external state {path}: {text}"); more than 64 MiB read ("external table
// state bytes"). Nothing is cached.
QueryResult<std::string> read_connector_state(const core::Database& database, const ExternalTableEntry& entry);

}  // namespace rerazuder::query::external
