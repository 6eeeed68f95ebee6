#pragma once

// Creating, replacing and dropping stored triggers, and creating and
// dropping stored procedures, each one catalog change in the DDL frame
// with the `ddl` permission. Every check that can refuse the change runs
// before its epoch is reserved; a replacement refused after the
// reservation abandons its epoch and writes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/error.h"
#include "core/src/routines/stored_procedure.h"
#include "core/src/routines/stored_trigger.h"
#include "core/src/security/principal.h"

namespace rerazuder::core {

// In this order: `ddl` for `principal` (else the session principal), in
// the frame and again under its locks; validate_stored_trigger; the
// trigger's target and program against the current catalog
// (check_trigger_program's rules in their creation wording), its refusals
// reported as TriggerValidation with their text; the catalog's trial of
// the command (TriggerValidation "trigger {} already exists" for a taken
// name). Then the trigger is
// created and updated at the reserved epoch and published; returned as
// stored.
Result<StoredTrigger> create_trigger(const Database& database, StoredTrigger trigger,
                                     const std::optional<Principal>& principal = std::nullopt,
                                     const DurableWriteHook& hook = {});

// As create_trigger without the name test. A stored trigger of that name is
// replaced by build_replacement_trigger at the reserved epoch (its refusal
// abandons the epoch); without one the trigger is stored as given, created
// and updated at the epoch.
Result<StoredTrigger> replace_trigger(const Database& database, StoredTrigger trigger,
                                      const std::optional<Principal>& principal = std::nullopt,
                                      const DurableWriteHook& hook = {});

Result<StoredTrigger> create_trigger_entry(const Database& database, StoredTrigger trigger);
Result<StoredTrigger> replace_trigger_entry(const Database& database, StoredTrigger trigger);

// All the named triggers in one change, or none: InvalidArgument "at least
// one trigger name is required" for an empty list (before any lock); the
// permission; each DropTrigger tried on the current catalog (NotFound
// "trigger {} not found"); then applied in order on a copy (a name given
// twice fails here) and published. Returns the epoch.
Result<std::uint64_t> drop_triggers(const Database& database, const std::vector<std::string>& names,
                                    const std::optional<Principal>& principal = std::nullopt,
                                    const DurableWriteHook& hook = {});
Result<void> drop_trigger(const Database& database, const std::string& name);

// The procedure by itself (validate_stored_procedure, through the record
// checks) and against the catalog (validate_procedure_against_catalog), then
// the trial of the command ("procedure {} already exists"), all before the
// epoch; created and updated at the epoch.
Result<StoredProcedure> create_procedure(const Database& database, StoredProcedure procedure,
                                         const DurableWriteHook& hook = {});
// NotFound "procedure {} not found" for an unknown name, after the epoch is
// reserved (it is abandoned). Returns the epoch.
Result<std::uint64_t> drop_procedure(const Database& database, const std::string& name,
                                     const DurableWriteHook& hook = {});

Result<StoredProcedure> create_procedure_entry(const Database& database, StoredProcedure procedure);
Result<void> drop_procedure_entry(const Database& database, const std::string& name);

}  // namespace rerazuder::core
