#include "core/src/routines/routine_checksum.h"

#include <span>
#include <utility>

#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "platform/src/hash/sha256.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::core {

Result<std::string> trigger_checksum(const StoredTrigger& trigger) {
    if (auto check = check_stored_trigger_persistable(trigger); !check) {
        return fail(Error::other("trigger checksum serialize: " + check.error().text()));
    }
    std::string text;
    platform::json::JsonWriter writer(text);
    write_checked_trigger_definition(writer, trigger);
    return platform::sha256_hex(text);
}

Result<std::string> procedure_checksum(const StoredProcedure& procedure) {
    if (auto check = check_stored_procedure_persistable(procedure); !check) {
        return fail(Error::other("procedure checksum serialize: " + check.error().text()));
    }
    std::string text;
    platform::json::JsonWriter writer(text);
    write_checked_procedure_definition(writer, procedure);
    return platform::sha256_hex(text);
}

Result<StoredTrigger> prepare_trigger_for_engine(StoredTrigger trigger) {
    trigger.version = 1;
    trigger.enabled = true;
    trigger.created_epoch = 0;
    trigger.updated_epoch = 0;
    if (auto check = check_stored_trigger_persistable(trigger); !check) {
        return fail(std::move(check.error()));
    }
    auto checksum = trigger_checksum(trigger);
    if (!checksum) return fail(std::move(checksum.error()));
    trigger.checksum = std::move(*checksum);
    return trigger;
}

Result<StoredProcedure> prepare_procedure_for_engine(StoredProcedure procedure) {
    procedure.version = 1;
    procedure.created_epoch = 0;
    procedure.updated_epoch = 0;
    if (auto check = check_stored_procedure_persistable(procedure); !check) {
        return fail(std::move(check.error()));
    }
    auto checksum = procedure_checksum(procedure);
    if (!checksum) return fail(std::move(checksum.error()));
    procedure.checksum = std::move(*checksum);
    return procedure;
}

}  // namespace rerazuder::core
