#pragma once

// `schema.json` of a table directory and the manifest that goes with it. The
// schema file is replaced first and the manifest (carrying the schema
// sequence) after it; a failure between the two is reported so the caller
// can tell "nothing changed" from "the new schema may be in place".

#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

inline constexpr const char* kSchemaFileName = "schema.json";

// The refusal of a table's schema file that `table_dir_path` should hold and
// that would not open: a missing one is damage of the database and says so,
// naming the file (its directory names the table); any other error is
// returned as the system gave it.
Error schema_file_refusal(std::string_view table_dir_path, platform::IoError error);

// The schema's text, two-space indented. Refused (the writer's error) when
// the schema file reader would refuse it: too deeply nested, a literal that
// does not read back, or over the reader's size limit.
Result<std::string> encode_schema_json(const Schema& schema);


// `schema.json` beneath the handle of a table directory that is not mounted
// (a table being created, recovery's repairs); the manifest is the caller's. Schema "encode schema:
// {}" (nothing written) or Io.
Result<void> publish_schema_json_in(const DurableDir& table_dir, const Schema& schema);

// Publishes the table's schema, then its manifest at the current epoch.
// Errors: Schema "encode schema: {}" (nothing written); Io when the schema
// file was not replaced; the manifest's error when only it failed; Other
// "schema publication sync failed ({}); matching manifest publication also
// failed ({})" when both failed after the schema file was replaced. A
// schema file replaced but not flushed is accepted once the manifest
// follows.
Result<void> publish_schema_file(TableEngine& table);

// The same for a committed schema change. When nothing was replaced, the
// previous schema goes back into the table and the error is returned. When
// the manifest failed after the schema file was replaced, the table (and a
// shared sink's database) is poisoned and the result is DurableCommit
// "schema is durable but matching manifest publication failed: {}", or
// CommitOutcomeUnknown with the message above when the schema file's own
// flush failed too; both at the table's current epoch.
Result<void> publish_schema_for_commit(TableEngine& table, Schema previous);

}  // namespace rerazuder::core
