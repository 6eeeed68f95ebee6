#pragma once

// The JSON form of a trigger program, nested in a stored trigger under
// "program": {"steps":[{"kind":"update_by_pk","table":"orders",
// "pk":{"kind":"new_column","value":0},"cells":[{"column_id":2,
// "value":{"kind":"literal","value":{"Int64":5}}}]}]}.
//
// Steps and conditions are objects with "kind" first and then the kind's
// fields. Their reader walks the tree itself and fails with short plain texts
// ("missing table", "expected array for conditions"); the operands (trigger
// values), cells and raise actions inside follow the general record rules and
// fail with the record readers' messages.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/src/error.h"
#include "core/src/routines/json_nesting.h"
#include "core/src/routines/trigger_program.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// {"kind":"literal","value":{"Int64":5}} or [kind, content]; keys in either
// order, other keys skipped; the kind may also be {"literal":null}. The
// content of a literal is a cell value, that of the column kinds a column id.
platform::json::ReadResult<TriggerValue> deserialize_trigger_value(platform::json::Node node);

// A program: an object whose "steps" (absent: no steps) is an array of steps.
// Failures are the plain texts of the step and condition readers, or the
// record readers' messages for operands, cells and actions.
platform::json::ReadResult<TriggerProgram> deserialize_trigger_steps(
    const platform::json::JsonValue& value);

// Compact text appended to `out`, or InvalidArgument (nothing appended) for a
// program holding a literal or text the readers cannot read back or nesting
// deeper than they accept.
Result<void> write_trigger_program_json(const TriggerProgram& program, std::string& out);
// The same layout as a document tree.
Result<platform::json::JsonValue> trigger_program_to_json_value(const TriggerProgram& program);

// --- Pieces for the records that hold programs and operands ---

// The operand under `key` of an object read by a hand-written reader:
// "missing {key}", or the trigger value reader's message.
platform::json::ReadResult<TriggerValue> read_trigger_value_key(const platform::json::JsonObject& object,
                                                                std::string_view key);

// Adds what the JSON form of the record needs of its readers; `above` is the
// number of arrays and objects open around it.
void measure_json_depth(platform::json::WrittenDepth& depth, const TriggerValue& value, std::size_t above);
void measure_json_depth(platform::json::WrittenDepth& depth, const TriggerProgram& program, std::size_t above);

// Writers for records whose depth and text check passed; they cannot fail.
void write_checked_trigger_value(platform::json::JsonWriter& out, const TriggerValue& value);
void write_checked_trigger_program(platform::json::JsonWriter& out, const TriggerProgram& program);

}  // namespace rerazuder::core
