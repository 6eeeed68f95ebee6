#include "core/src/catalog/trigger_selection.h"

namespace rerazuder::core {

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
