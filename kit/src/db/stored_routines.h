#pragma once

// Stored triggers and procedures from callers' JSON documents. The kit reads
// a document, builds the engine record itself (version 1, epochs 0, the
// engine's checksum; a trigger keeps the document's `enabled`) and validates
// it; storing, dropping and calling go through StoredRoutines, the engine's
// routine catalog operations and procedure executor; tests may pass
// doubles.

#include <map>
#include <string>
#include <vector>

#include "core/include/routines/procedure_call_result.h"
#include "core/include/routines/procedure_execution.h"
#include "core/include/routines/routine_ddl.h"
#include "core/include/routines/stored_procedure.h"
#include "core/include/routines/stored_trigger.h"
#include "core/include/values.h"
#include "kit-core/include/errors.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

class KitDatabase;

class StoredRoutines {
public:
    virtual ~StoredRoutines() = default;
    // The engine checks `ddl`, validates against the catalog, stamps and
    // stores; it returns what it stored.
    [[nodiscard]] virtual KitResult<core::StoredTrigger> put_trigger(const KitDatabase& db, core::StoredTrigger trigger,
                                                                    bool replace) const = 0;
    [[nodiscard]] virtual KitResult<void> drop_trigger(const KitDatabase& db, const std::string& name) const = 0;
    [[nodiscard]] virtual KitResult<core::StoredProcedure> put_procedure(const KitDatabase& db,
                                                                        core::StoredProcedure procedure,
                                                                        bool replace) const = 0;
    [[nodiscard]] virtual KitResult<void> drop_procedure(const KitDatabase& db, const std::string& name) const = 0;
    // Needs `all`; binds the arguments and runs the steps. The result keeps
    // the commit epoch, present exactly when the call committed.
    [[nodiscard]] virtual KitResult<core::ProcedureCallResult> run_procedure(
        const KitDatabase& db, const std::string& name, const std::map<std::string, core::Value>& args) const = 0;
};

// Every operation refused with its "... not available" text (Unsupported).
const StoredRoutines& unavailable_stored_routines();
// The engine's routine DDL and procedure executor, for the session's
// principal; what the kit database uses.
const StoredRoutines& engine_stored_routines();

// The engine record of a document, read as the stored JSON form (Storage
// with the reader's text when malformed) and validated.
[[nodiscard]] KitResult<core::StoredTrigger> read_trigger_document(const platform::json::JsonValue& document);
[[nodiscard]] KitResult<core::StoredProcedure> read_procedure_document(const platform::json::JsonValue& document);

// A scalar JSON value as a procedure argument: integers within Int64 as
// Int64, larger ones and other numbers as Float64, strings as their bytes;
// an array or object is refused.
[[nodiscard]] KitResult<core::Value> procedure_arg_to_value(const platform::json::JsonValue& value);

// The operations of the kit database over a given set of routines.
[[nodiscard]] KitResult<core::StoredTrigger> put_trigger_document(const KitDatabase& db,
                                                                 const platform::json::JsonValue& document,
                                                                 bool replace, const StoredRoutines& routines);
[[nodiscard]] KitResult<core::StoredProcedure> put_procedure_document(const KitDatabase& db,
                                                                     const platform::json::JsonValue& document,
                                                                     bool replace, const StoredRoutines& routines);
// Every argument is converted before anything is asked of the engine.
[[nodiscard]] KitResult<core::ProcedureCallResult> call_procedure_with(const KitDatabase& db, const std::string& name,
                                                                      const platform::json::JsonValue& args,
                                                                      const StoredRoutines& routines);

}  // namespace rerazuder::kit
