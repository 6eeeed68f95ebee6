#pragma once

// Failures the database object relabels so that callers see a kind they can
// act on.

#include "core/src/error.h"

namespace rerazuder::core {

// Applied to the errors of checking a trigger's program against the
// catalog: NotFound, InvalidArgument and Conflict become TriggerValidation
// with the same text; every other error passes unchanged.
Error as_trigger_validation_error(Error error);

// Conflict "security catalog version space is exhausted": a change that
// would raise the security version past its largest value is refused, never
// wrapped.
Error security_version_exhausted();

}  // namespace rerazuder::core
