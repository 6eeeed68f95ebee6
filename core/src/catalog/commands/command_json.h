#pragma once

// The JSON forms of catalog commands and command records.
//
// Written: compact, {"version":1,"catalog_version":42,"command":
// {"DropTable":{"name":"t","at_epoch":7}}}. A command is an object with one
// key, the variant's name, holding the object of its fields in declaration
// order; carried records are written by their own writers. Every field is
// always written except checkpoint_event_id of RefreshMaterializedView,
// left out when none. Records are compared through these texts, so the same
// record always gives the same bytes.
//
// Read from a parsed tree: a record is the object of its three fields
// (unknown keys refused) or the array of them; a command is an object with
// one key naming the variant, whose payload must be an object; payload keys
// naming no field are skipped; every field is required but
// checkpoint_event_id (absent or null: none).

#include <string>

#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/error.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// Append the JSON text to `out`. Fails only when a carried record's writer
// refuses it (a record its reader could not read back); its error is passed
// up and nothing is appended.
Result<void> serialize_command_record(const CatalogCommandRecord& record, std::string& out);
Result<void> serialize_catalog_command(const CatalogCommand& command, std::string& out);

// The same structure as a tree, members in the same order; fails as the text
// writers do, and also when the text would nest deeper than its reader reads.
Result<platform::json::JsonValue> command_record_to_json_value(const CatalogCommandRecord& record);
Result<platform::json::JsonValue> catalog_command_to_json_value(const CatalogCommand& command);

// What the writers above refuse: a carried record its reader could not read
// back. A command that passes is written by the two below, which cannot fail.
Result<void> check_catalog_command_persistable(const CatalogCommand& command);
void write_checked_command_record(platform::json::JsonWriter& out, const CatalogCommandRecord& record);

// Form and types only; whether a command fits the catalog, and whether the
// record's versions fit the command log, are checked where it is applied.
platform::json::ReadResult<CatalogCommandRecord> deserialize_catalog_command_record(platform::json::Node node);
platform::json::ReadResult<CatalogCommand> deserialize_catalog_command(platform::json::Node node);

}  // namespace rerazuder::core
