#pragma once

// The catalog's wrappers of its stored routines: the catalog document holds
// {"procedure": ...} and {"trigger": ...}, while command payloads carry the
// routines bare.

#include <vector>

#include "core/src/error.h"
#include "core/src/routines/stored_procedure.h"
#include "core/src/routines/stored_trigger.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct ProcedureEntry {
    StoredProcedure procedure{};
    friend bool operator==(const ProcedureEntry&, const ProcedureEntry&) = default;
    // What write_json refuses (a procedure its reader could not read back);
    // an entry that passes is written by write_checked.
    Result<void> check_persistable() const;
    void write_checked(platform::json::JsonWriter& out) const;
    Result<void> write_json(platform::json::JsonWriter& out) const;
};

struct TriggerEntry {
    StoredTrigger trigger{};
    friend bool operator==(const TriggerEntry&, const TriggerEntry&) = default;
    Result<void> check_persistable() const;
    void write_checked(platform::json::JsonWriter& out) const;
    Result<void> write_json(platform::json::JsonWriter& out) const;
};

// The one field required; unknown keys skipped.
platform::json::ReadResult<ProcedureEntry> read_procedure_entry(platform::json::Node node);
platform::json::ReadResult<TriggerEntry> read_trigger_entry(platform::json::Node node);

// The selections of stored triggers that a commit and a row event consider.
// Each keeps the input's order and returns full copies. The trigger executor
// takes the row-event triggers of the catalog first, then splits that result
// into before and after triggers; the commit path takes the enabled ones.

std::vector<StoredTrigger> collect_enabled_triggers(const std::vector<TriggerEntry>& triggers);

// Enabled, not INSTEAD OF, and aimed at a table (not a view).
std::vector<StoredTrigger> collect_row_event_triggers(const std::vector<TriggerEntry>& triggers);

// These two look at the timing alone: enabling and the target were the first
// selection's concern.
std::vector<StoredTrigger> collect_before_triggers(const std::vector<StoredTrigger>& triggers);
std::vector<StoredTrigger> collect_after_triggers(const std::vector<StoredTrigger>& triggers);

}  // namespace rerazuder::core
