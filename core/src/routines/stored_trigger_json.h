#pragma once

// The JSON form of a stored trigger: an object with the keys name, version,
// target, timing, event, update_of, target_columns, when, program, enabled,
// checksum, created_epoch and updated_epoch, in that order. The writer leaves
// "when" out when there is no condition and always writes the two lists. The
// reader also takes the array of the thirteen fields; update_of and
// target_columns default to empty lists, when to none (null too).
//
// target: {"kind":"table","name":"orders"} (or ["view","v"]); timing and
// event: their names; when: {"kind":"eq","left":<operand>,"right":<operand>},
// read by a reader of its own that fails with plain texts ("missing right",
// "unknown TriggerExpr kind: between").

#include "core/src/error.h"
#include "core/src/routines/stored_trigger.h"
#include "platform/include/json.h"

namespace rerazuder::core {

platform::json::ReadResult<StoredTrigger> deserialize_stored_trigger(platform::json::Node node);
platform::json::ReadResult<TriggerTarget> deserialize_trigger_target(platform::json::Node node);
platform::json::ReadResult<TriggerExpr> deserialize_trigger_expr(const platform::json::JsonValue& value);

// InvalidArgument naming the trigger when its JSON form could not be read
// back: a literal (in a condition, a step or a target column's default) that
// is not finite or is a decimal outside the readable range, text that is not
// UTF-8, or nesting deeper than the readers accept. Triggers are checked when they are created.
Result<void> check_stored_trigger_persistable(const StoredTrigger& trigger);

// The object form, or the refusal of check_stored_trigger_persistable with
// nothing written.
Result<void> serialize_stored_trigger(const StoredTrigger& trigger, platform::json::JsonWriter& out);
Result<platform::json::JsonValue> stored_trigger_to_json_value(const StoredTrigger& trigger);
// The object form of a trigger that passed check_stored_trigger_persistable.
void write_checked_stored_trigger(platform::json::JsonWriter& out, const StoredTrigger& trigger);

// The object of the first nine fields, name to program, with "when":null when
// there is no condition: what a trigger's checksum digests. For a trigger
// that passed check_stored_trigger_persistable.
void write_checked_trigger_definition(platform::json::JsonWriter& out, const StoredTrigger& trigger);

}  // namespace rerazuder::core
