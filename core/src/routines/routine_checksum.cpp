#include "core/src/routines/routine_checksum.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {

// A routine's checksum digests the written definition once the whole
// routine is known to be writable; `what` names it in the refusal.
template <class Routine>
Result<std::string> definition_checksum(const Routine& routine, std::string_view what,
                                        Result<void> (*check)(const Routine&),
                                        void (*write_definition)(platform::json::JsonWriter&, const Routine&)) {
    if (auto checked = check(routine); !checked) {
        return fail(Error::other(std::string(what) + " checksum serialize: " + checked.error().text()));
    }
    std::string text;
    platform::json::JsonWriter writer(text);
    write_definition(writer, routine);
    return platform::sha256_hex(text);
}

// Version 1 at epoch 0, checked writable and checksummed.
template <class Routine>
Result<Routine> settled_for_engine(Routine routine, Result<void> (*check)(const Routine&),
                                   Result<std::string> (*checksum)(const Routine&)) {
    routine.version = 1;
    routine.created_epoch = 0;
    routine.updated_epoch = 0;
    RZ_TRY_VOID(check(routine));
    RZ_TRY(sum, checksum(routine));
    routine.checksum = std::move(sum);
    return routine;
}

}  // namespace

Result<std::string> trigger_checksum(const StoredTrigger& trigger) {
    return definition_checksum(trigger, "trigger", &check_stored_trigger_persistable,
                               &write_checked_trigger_definition);
}

Result<std::string> procedure_checksum(const StoredProcedure& procedure) {
    return definition_checksum(procedure, "procedure", &check_stored_procedure_persistable,
                               &write_checked_procedure_definition);
}

Result<StoredTrigger> prepare_trigger_for_engine(StoredTrigger trigger) {
    trigger.enabled = true;
    return settled_for_engine(std::move(trigger), &check_stored_trigger_persistable, &trigger_checksum);
}

Result<StoredProcedure> prepare_procedure_for_engine(StoredProcedure procedure) {
    return settled_for_engine(std::move(procedure), &check_stored_procedure_persistable, &procedure_checksum);
}

}  // namespace rerazuder::core
