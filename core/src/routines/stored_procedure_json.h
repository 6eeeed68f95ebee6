#pragma once

// The JSON form of a stored procedure: an object with the keys name, version,
// mode, params, body, checksum, created_epoch and updated_epoch, in that
// order, every one required; or the array of the eight fields. A parameter
// is {"name":"id","ty":{"kind":"int64"},"nullable":false} with "default" (a
// cell value) only when it has one; a body is {"steps":[...],
// "return_value":<procedure value>}; the mode is "read_only" or "read_write".

#include "core/src/error.h"
#include "core/src/routines/stored_procedure.h"
#include "platform/include/json.h"

namespace rerazuder::core {

platform::json::ReadResult<StoredProcedure> deserialize_stored_procedure(platform::json::Node node);
platform::json::ReadResult<ProcedureParam> deserialize_procedure_param(platform::json::Node node);
platform::json::ReadResult<ProcedureBody> deserialize_procedure_body(platform::json::Node node);

// InvalidArgument naming the procedure when its JSON form could not be read
// back: a literal or parameter default that is not finite or is a decimal
// outside the readable range, text that is not UTF-8, or nesting deeper than
// the readers accept.
// Procedures are checked when they are created.
Result<void> check_stored_procedure_persistable(const StoredProcedure& procedure);

// The object form, or the refusal of check_stored_procedure_persistable with
// nothing written.
Result<void> serialize_stored_procedure(const StoredProcedure& procedure,
                                        platform::json::JsonWriter& out);
Result<platform::json::JsonValue> stored_procedure_to_json_value(const StoredProcedure& procedure);
// The object form of a procedure that passed
// check_stored_procedure_persistable.
void write_checked_stored_procedure(platform::json::JsonWriter& out, const StoredProcedure& procedure);

// The object of name, version, mode, params and body: what a procedure's
// checksum digests. For a procedure that passed
// check_stored_procedure_persistable.
void write_checked_procedure_definition(platform::json::JsonWriter& out,
                                        const StoredProcedure& procedure);

}  // namespace rerazuder::core
