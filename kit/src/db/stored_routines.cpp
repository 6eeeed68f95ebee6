#include "kit/src/db/stored_routines.h"

#include <limits>

#include "core/include/database/catalog_access.h"
#include "core/include/database/trigger_config.h"
#include "core/include/routines/procedure_call_result.h"
#include "core/include/routines/procedure_execution.h"
#include "core/include/routines/procedure_replacement.h"
#include "core/include/routines/routine_checksum.h"
#include "core/include/routines/routine_ddl.h"
#include "core/include/routines/stored_procedure.h"
#include "core/include/routines/stored_procedure_json.h"
#include "core/include/routines/stored_trigger.h"
#include "core/include/routines/stored_trigger_json.h"
#include "core/include/routines/stored_trigger_validation.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/db/migration_services.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace {

KitError unavailable(std::string_view text) { return KitError::with_message(KitErrorKind::Unsupported, std::string(text)); }

class UnavailableStoredRoutines final : public StoredRoutines {
public:
    KitResult<core::StoredTrigger> put_trigger(const KitDatabase&, core::StoredTrigger, bool) const override {
        return kit_fail(unavailable(kTriggersUnavailableText));
    }
    KitResult<void> drop_trigger(const KitDatabase&, const std::string&) const override {
        return kit_fail(unavailable(kTriggersUnavailableText));
    }
    KitResult<core::StoredProcedure> put_procedure(const KitDatabase&, core::StoredProcedure, bool) const override {
        return kit_fail(unavailable(kProceduresUnavailableText));
    }
    KitResult<void> drop_procedure(const KitDatabase&, const std::string&) const override {
        return kit_fail(unavailable(kProceduresUnavailableText));
    }
    KitResult<core::ProcedureCallResult> run_procedure(const KitDatabase&, const std::string&,
                                                       const std::map<std::string, core::Value>&) const override {
        return kit_fail(unavailable(kProceduresUnavailableText));
    }
};

// The engine's routine DDL and procedure executor, judged for the session's
// principal.
class EngineStoredRoutines final : public StoredRoutines {
public:
    KitResult<core::StoredTrigger> put_trigger(const KitDatabase& db, core::StoredTrigger trigger,
                                               bool replace) const override {
        auto stored = replace ? core::replace_trigger_entry(*db.engine(), std::move(trigger))
                              : core::create_trigger_entry(*db.engine(), std::move(trigger));
        if (!stored) return kit_fail(kit_error_from_core_error(stored.error()));
        return std::move(*stored);
    }
    KitResult<void> drop_trigger(const KitDatabase& db, const std::string& name) const override {
        if (auto dropped = core::drop_trigger(*db.engine(), name); !dropped) {
            return kit_fail(kit_error_from_core_error(dropped.error()));
        }
        return {};
    }
    KitResult<core::StoredProcedure> put_procedure(const KitDatabase& db, core::StoredProcedure procedure,
                                                   bool replace) const override {
        auto stored = replace ? core::replace_procedure(*db.engine(), std::move(procedure))
                              : core::create_procedure_entry(*db.engine(), std::move(procedure));
        if (!stored) return kit_fail(kit_error_from_core_error(stored.error()));
        return std::move(*stored);
    }
    KitResult<void> drop_procedure(const KitDatabase& db, const std::string& name) const override {
        if (auto dropped = core::drop_procedure_entry(*db.engine(), name); !dropped) {
            return kit_fail(kit_error_from_core_error(dropped.error()));
        }
        return {};
    }
    KitResult<core::ProcedureCallResult> run_procedure(const KitDatabase& db, const std::string& name,
                                                       const std::map<std::string, core::Value>& args) const override {
        core::ProcedureArgs bound(args.begin(), args.end());
        auto called = core::call_procedure_entry(db.engine(), name, std::move(bound));
        if (!called) return kit_fail(kit_error_from_core_error(called.error()));
        return std::move(*called);
    }
};

}  // namespace

const StoredRoutines& unavailable_stored_routines() {
    static const UnavailableStoredRoutines routines;
    return routines;
}

const StoredRoutines& engine_stored_routines() {
    static const EngineStoredRoutines routines;
    return routines;
}

KitResult<core::StoredTrigger> read_trigger_document(const platform::json::JsonValue& document) {
    auto read = core::deserialize_stored_trigger(platform::json::Node(document));
    if (!read) return kit_fail(kit_error_from_json_error(read.error()));
    // The engine stamps the record: version, enabled, checksum and epochs are
    // its own, whatever the document said (a document's "enabled": false
    // would otherwise store a trigger that never fires).
    auto prepared = core::prepare_trigger_for_engine(std::move(*read));
    if (!prepared) return kit_fail(kit_error_from_core_error(prepared.error()));
    if (auto valid = core::validate_stored_trigger(*prepared); !valid) {
        return kit_fail(kit_error_from_core_error(valid.error()));
    }
    return std::move(*prepared);
}

KitResult<core::StoredProcedure> read_procedure_document(const platform::json::JsonValue& document) {
    auto read = core::deserialize_stored_procedure(platform::json::Node(document));
    if (!read) return kit_fail(kit_error_from_json_error(read.error()));
    auto prepared = core::prepare_procedure_for_engine(std::move(*read));
    if (!prepared) return kit_fail(kit_error_from_core_error(prepared.error()));
    return std::move(*prepared);
}

KitResult<core::Value> procedure_arg_to_value(const platform::json::JsonValue& value) {
    using platform::json::JsonKind;
    using platform::json::JsonNumber;
    switch (value.kind()) {
        case JsonKind::null: return core::Value::null();
        case JsonKind::boolean: return core::Value::boolean(*value.as_bool());
        case JsonKind::number: {
            const JsonNumber& number = *value.as_number();
            if (number.kind() == JsonNumber::Kind::negative_int) return core::Value::int64(number.negative_value());
            if (number.kind() == JsonNumber::Kind::unsigned_int &&
                number.unsigned_value() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return core::Value::int64(static_cast<std::int64_t>(number.unsigned_value()));
            }
            return core::Value::float64(number.as_f64());
        }
        case JsonKind::string: {
            const std::string& text = *value.as_string();
            return core::Value::bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
        }
        case JsonKind::array:
        case JsonKind::object: break;
    }
    return kit_fail(KitError::validation("procedure args only support scalar JSON values"));
}

KitResult<core::StoredTrigger> put_trigger_document(const KitDatabase& db, const platform::json::JsonValue& document,
                                                   bool replace, const StoredRoutines& routines) {
    auto trigger = read_trigger_document(document);
    if (!trigger) return trigger;
    return routines.put_trigger(db, std::move(*trigger), replace);
}

KitResult<core::StoredProcedure> put_procedure_document(const KitDatabase& db,
                                                       const platform::json::JsonValue& document, bool replace,
                                                       const StoredRoutines& routines) {
    auto procedure = read_procedure_document(document);
    if (!procedure) return procedure;
    return routines.put_procedure(db, std::move(*procedure), replace);
}

KitResult<core::ProcedureCallResult> call_procedure_with(const KitDatabase& db, const std::string& name,
                                                        const platform::json::JsonValue& args,
                                                        const StoredRoutines& routines) {
    const platform::json::JsonObject* members = args.as_object();
    if (members == nullptr) return kit_fail(KitError::validation("procedure args must be a JSON object"));
    std::map<std::string, core::Value> values;
    for (const platform::json::JsonMember& member : *members) {
        auto value = procedure_arg_to_value(member.value);
        if (!value) return kit_fail(std::move(value.error()));
        values.insert_or_assign(member.key, std::move(*value));
    }
    return routines.run_procedure(db, name, values);
}

KitResult<core::StoredTrigger> KitDatabase::create_trigger(const platform::json::JsonValue& document) const {
    return put_trigger_document(*this, document, false, engine_stored_routines());
}

KitResult<core::StoredTrigger> KitDatabase::replace_trigger(const platform::json::JsonValue& document) const {
    return put_trigger_document(*this, document, true, engine_stored_routines());
}

KitResult<void> KitDatabase::drop_trigger(const std::string& name) const {
    return engine_stored_routines().drop_trigger(*this, name);
}

KitResult<std::optional<core::StoredTrigger>> KitDatabase::trigger(const std::string& name) const {
    return core::trigger_by_name(*engine_, name);
}

KitResult<std::vector<core::StoredTrigger>> KitDatabase::triggers() const { return core::triggers(*engine_); }

KitResult<core::StoredProcedure> KitDatabase::create_procedure(const platform::json::JsonValue& document) const {
    return put_procedure_document(*this, document, false, engine_stored_routines());
}

KitResult<core::StoredProcedure> KitDatabase::replace_procedure(const platform::json::JsonValue& document) const {
    return put_procedure_document(*this, document, true, engine_stored_routines());
}

KitResult<void> KitDatabase::drop_procedure(const std::string& name) const {
    return engine_stored_routines().drop_procedure(*this, name);
}

KitResult<core::ProcedureCallResult> KitDatabase::call_procedure(const std::string& name,
                                                                const platform::json::JsonValue& args) const {
    return call_procedure_with(*this, name, args, engine_stored_routines());
}

core::TriggerConfig KitDatabase::trigger_config() const { return core::trigger_config(*engine_); }

KitResult<void> KitDatabase::set_trigger_config(const core::TriggerConfig& config) const {
    if (auto set = core::set_trigger_config(*engine_, config); !set) {
        return kit_fail(kit_error_from_core_error(set.error()));
    }
    return {};
}

void KitDatabase::set_recursive_triggers(bool enabled) const { core::set_recursive_triggers(*engine_, enabled); }

}  // namespace rerazuder::kit
