#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/catalog/routine_entries.h"
#include "core/tests/catalog/dependents_fixture.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;

std::vector<std::string> names(const std::vector<StoredTrigger>& triggers) {
    std::vector<std::string> out;
    for (const StoredTrigger& trigger : triggers) out.push_back(trigger.name);
    return out;
}

TriggerEntry trigger(std::string name, TriggerTiming timing, bool enabled = true,
                     TriggerTargetKind target = TriggerTargetKind::Table,
                     TriggerEvent event = TriggerEvent::Insert) {
    StoredTrigger out = table_trigger(std::move(name), "t", timing);
    out.enabled = enabled;
    out.target.kind = target;
    out.event = event;
    return {out};
}

TEST(TriggerSelection, ByEnablingTargetAndTiming) {
    const std::vector<TriggerEntry> catalog = {
        trigger("after_1", TriggerTiming::After),
        trigger("disabled", TriggerTiming::Before, false),
        trigger("instead", TriggerTiming::InsteadOf),
        trigger("on_view", TriggerTiming::Before, true, TriggerTargetKind::View),
        // The event is the executor's to match, so every event is selected.
        trigger("before_1", TriggerTiming::Before, true, TriggerTargetKind::Table, TriggerEvent::Delete),
        trigger("after_2", TriggerTiming::After, true, TriggerTargetKind::Table, TriggerEvent::Update),
    };
    EXPECT_EQ(names(collect_enabled_triggers(catalog)),
              (std::vector<std::string>{"after_1", "instead", "on_view", "before_1", "after_2"}));
    const std::vector<StoredTrigger> row_event = collect_row_event_triggers(catalog);
    EXPECT_EQ(names(row_event), (std::vector<std::string>{"after_1", "before_1", "after_2"}));
    EXPECT_EQ(row_event[1], catalog[4].trigger);
    EXPECT_EQ(names(collect_before_triggers(row_event)), std::vector<std::string>{"before_1"});
    EXPECT_EQ(names(collect_after_triggers(row_event)), (std::vector<std::string>{"after_1", "after_2"}));
}

// The timing selections look at the timing alone.
TEST(TriggerSelection, TimingIgnoresEnablingAndTarget) {
    std::vector<StoredTrigger> triggers;
    for (const TriggerEntry& entry : {trigger("disabled", TriggerTiming::Before, false),
                                      trigger("on_view", TriggerTiming::After, true, TriggerTargetKind::View),
                                      trigger("instead", TriggerTiming::InsteadOf)}) {
        triggers.push_back(entry.trigger);
    }
    EXPECT_EQ(names(collect_before_triggers(triggers)), std::vector<std::string>{"disabled"});
    EXPECT_EQ(names(collect_after_triggers(triggers)), std::vector<std::string>{"on_view"});
    EXPECT_TRUE(collect_row_event_triggers({}).empty());
}

}  // namespace
}  // namespace rerazuder::core
