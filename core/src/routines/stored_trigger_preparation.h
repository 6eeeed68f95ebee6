#pragma once

// CREATE TRIGGER's last step before the catalog: the statement's compiled
// parts become a complete stored trigger, checksummed and validated.

#include <cstdint>
#include <string>

#include "core/src/error.h"
#include "core/src/routines/stored_trigger.h"

namespace rerazuder::core {

// `definition` holds what the statement compiled (target, timing, event,
// UPDATE OF, the view's columns, WHEN and the program); it becomes trigger
// `name`, version 1, enabled, created and updated at `epoch`, with the
// checksum of its definition. Other "trigger checksum serialize: {}" when the definition
// cannot be written; the validation's TriggerValidation as it comes. Never a
// partly built trigger.
Result<StoredTrigger> prepare_stored_trigger(std::string name, StoredTrigger definition, uint64_t epoch);

// A trigger's definition changed: its checksum is recomputed and it is
// validated again, with the errors of prepare_stored_trigger.
Result<StoredTrigger> seal_stored_trigger(StoredTrigger trigger);

}  // namespace rerazuder::core
