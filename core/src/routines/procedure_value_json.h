#pragma once

// The JSON form of a procedure value, adjacently tagged:
// {"kind":"param","value":"p1"}; {"kind":"object","value":[["a",
// {"kind":"step_scalar","value":"s1"}]]}; a literal's content is a cell value
// ({"kind":"literal","value":{"Int64":5}}). Readers also take the array
// [kind, content].
//
// Two reading manners: direct (a node of the parsed tree: a procedure body's
// return value) and buffered (the values inside steps, conditions and cells,
// whose records are set aside until their kind is known, and content that
// came before its kind). Buffered reading also takes a kind given as its
// index in the array form and {"param":{}} as a kind, and reports surplus
// elements against the sequence length.

#include <cstddef>
#include <vector>

#include "core/src/error.h"
#include "core/src/routines/json_nesting.h"
#include "core/src/routines/procedure_value.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// Direct reading.
platform::json::ReadResult<ProcedureValue> deserialize_procedure_value(platform::json::Node node);
// Buffered reading.
platform::json::ReadResult<ProcedureValue> deserialize_procedure_value_content(
    platform::json::Node node);

// An array of procedure values ("a sequence"), in order, read directly or
// buffered.
platform::json::ReadResult<std::vector<ProcedureValue>> deserialize_procedure_value_list(
    platform::json::Node node);
platform::json::ReadResult<std::vector<ProcedureValue>> deserialize_procedure_value_list_content(
    platform::json::Node node);

// The written form, or InvalidArgument (nothing written) for a value holding
// a literal or text the readers cannot read back or nesting deeper than they
// accept.
Result<void> serialize_procedure_value(const ProcedureValue& value, platform::json::JsonWriter& out);

// --- Pieces for the records that hold procedure values ---

// Adds what the value's JSON form needs of its readers; `above` is the number
// of arrays and objects open around it.
void measure_json_depth(platform::json::WrittenDepth& depth, const ProcedureValue& value, std::size_t above);
// For values whose depth and text check passed; cannot fail.
void write_checked_procedure_value(platform::json::JsonWriter& out, const ProcedureValue& value);

}  // namespace rerazuder::core
