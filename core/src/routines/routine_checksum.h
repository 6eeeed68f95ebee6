#pragma once

// The checksums of stored triggers and procedures: the SHA-256 digest of the
// compact JSON of a record's definition, as 64 lowercase hexadecimal digits.
// The engine computes them whenever a routine is created or replaced, and the
// kit when it rebuilds a routine read from a caller's document; both call the
// functions here, so the same definition always has the same checksum.

#include <string>

#include "core/src/error.h"
#include "core/src/routines/stored_procedure.h"
#include "core/src/routines/stored_trigger.h"

namespace rerazuder::core {

// Digests {"name":..,"version":..,"target":..,"timing":..,"event":..,
// "update_of":[..],"target_columns":[..],"when":<condition or null>,
// "program":{..}}. Enabling, disabling and the epochs leave it unchanged; a
// new version changes it. Other "trigger checksum serialize: {}" when the
// definition cannot be written.
Result<std::string> trigger_checksum(const StoredTrigger& trigger);

// Digests {"name":..,"version":..,"mode":..,"params":[..],"body":{..}}.
// Other "procedure checksum serialize: {}" when it cannot be written.
Result<std::string> procedure_checksum(const StoredProcedure& procedure);

// What the kit hands the engine for a trigger read from a caller's document:
// the definition kept, version 1, enabled, both epochs 0 and its checksum.
// InvalidArgument when the definition could not be stored and read back.
Result<StoredTrigger> prepare_trigger_for_engine(StoredTrigger trigger);

// The same for a procedure: version 1, both epochs 0 and its checksum.
Result<StoredProcedure> prepare_procedure_for_engine(StoredProcedure procedure);

}  // namespace rerazuder::core
