#include "core/src/catalog/routine_entries.h"

#include "core/src/json_read_context.h"
#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

constexpr auto kProcedureEntryForm = json::record_form<ProcedureEntry>(
    {"struct ProcedureEntry"}, &schema_json::read_fields,
    json::field("procedure", &ProcedureEntry::procedure, &deserialize_stored_procedure,
                &write_checked_stored_procedure));

constexpr auto kTriggerEntryForm = json::record_form<TriggerEntry>(
    {"struct TriggerEntry"}, &schema_json::read_fields,
    json::field("trigger", &TriggerEntry::trigger, &deserialize_stored_trigger, &write_checked_stored_trigger));

// An entry its reader can read back is written; any other is refused
// before anything is written.
template <class Entry>
Result<void> write_persistable(json::JsonWriter& out, const Entry& entry) {
    if (auto check = entry.check_persistable(); !check) return check;
    entry.write_checked(out);
    return {};
}

}  // namespace

Result<void> ProcedureEntry::check_persistable() const { return check_stored_procedure_persistable(procedure); }
void ProcedureEntry::write_checked(json::JsonWriter& out) const { kProcedureEntryForm.write(out, *this); }
Result<void> ProcedureEntry::write_json(json::JsonWriter& out) const { return write_persistable(out, *this); }

Result<void> TriggerEntry::check_persistable() const { return check_stored_trigger_persistable(trigger); }
void TriggerEntry::write_checked(json::JsonWriter& out) const { kTriggerEntryForm.write(out, *this); }
Result<void> TriggerEntry::write_json(json::JsonWriter& out) const { return write_persistable(out, *this); }

json::ReadResult<ProcedureEntry> read_procedure_entry(json::Node node) { return kProcedureEntryForm.read(node); }

json::ReadResult<TriggerEntry> read_trigger_entry(json::Node node) { return kTriggerEntryForm.read(node); }

namespace {

template <class Pred>
std::vector<StoredTrigger> select_entries(const std::vector<TriggerEntry>& triggers, Pred keep) {
    std::vector<StoredTrigger> out;
    for (const TriggerEntry& entry : triggers) {
        if (keep(entry.trigger)) out.push_back(entry.trigger);
    }
    return out;
}

std::vector<StoredTrigger> with_timing(const std::vector<StoredTrigger>& triggers, TriggerTiming timing) {
    std::vector<StoredTrigger> out;
    for (const StoredTrigger& trigger : triggers) {
        if (trigger.timing == timing) out.push_back(trigger);
    }
    return out;
}

}  // namespace

std::vector<StoredTrigger> collect_enabled_triggers(const std::vector<TriggerEntry>& triggers) {
    return select_entries(triggers, [](const StoredTrigger& trigger) { return trigger.enabled; });
}

std::vector<StoredTrigger> collect_row_event_triggers(const std::vector<TriggerEntry>& triggers) {
    return select_entries(triggers, [](const StoredTrigger& trigger) {
        return trigger.enabled && trigger.timing != TriggerTiming::InsteadOf &&
               trigger.target.kind == TriggerTargetKind::Table;
    });
}

std::vector<StoredTrigger> collect_before_triggers(const std::vector<StoredTrigger>& triggers) {
    return with_timing(triggers, TriggerTiming::Before);
}

std::vector<StoredTrigger> collect_after_triggers(const std::vector<StoredTrigger>& triggers) {
    return with_timing(triggers, TriggerTiming::After);
}

}  // namespace rerazuder::core
