#include "core/src/routines/stored_trigger_preparation.h"

#include <utility>

#include "core/src/routines/routine_checksum.h"
#include "core/src/routines/stored_trigger_validation.h"

namespace rerazuder::core {

Result<StoredTrigger> prepare_stored_trigger(std::string name, StoredTrigger definition, uint64_t epoch) {
    StoredTrigger trigger = std::move(definition);
    trigger.name = std::move(name);
    trigger.version = 1;
    trigger.enabled = true;
    trigger.created_epoch = epoch;
    trigger.updated_epoch = epoch;

    return seal_stored_trigger(std::move(trigger));
}

Result<StoredTrigger> seal_stored_trigger(StoredTrigger trigger) {
    // The checksum covers the definition only, so the epochs and the enabled
    // flag do not enter it.
    RZ_TRY(checksum, trigger_checksum(trigger));
    trigger.checksum = std::move(checksum);
    RZ_TRY_VOID(validate_stored_trigger(trigger));
    return trigger;
}

}  // namespace rerazuder::core
