#pragma once

// The checks a stored trigger passes before the catalog takes it.

#include "core/src/error.h"
#include "core/src/routines/stored_trigger.h"

namespace rerazuder::core {

// TriggerValidation with the message of the first failing check, in order:
// the trigger's name; the target (a view takes only INSTEAD OF triggers and
// needs target columns with distinct names and ids; a table takes no INSTEAD
// OF trigger and no target columns); the UPDATE OF names, each once; each
// top-level step's table name, distinct cell column ids and, for a foreach,
// a non-empty id. Every name is non-empty ASCII letters, digits, '_' or '-'.
Result<void> validate_stored_trigger(const StoredTrigger& trigger);

}  // namespace rerazuder::core
