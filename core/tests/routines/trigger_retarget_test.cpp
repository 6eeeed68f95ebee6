#include "core/src/routines/trigger_retarget.h"

#include <limits>

#include <gtest/gtest.h>

#include "core/src/routines/routine_checksum.h"
#include "core/src/routines/stored_trigger_preparation.h"

namespace rerazuder::core {
namespace {

// AFTER UPDATE OF qty ON orders, created at epoch 3.
StoredTrigger audit_trigger() {
    StoredTrigger parts;
    parts.target = {TriggerTargetKind::Table, "orders"};
    parts.timing = TriggerTiming::After;
    parts.event = TriggerEvent::Update;
    parts.update_of = {"qty", "price"};
    parts.program.steps = {TriggerStep::insert("log", {{0, TriggerValue::old_column(1)}})};
    return prepare_stored_trigger("audit", std::move(parts), 3).value();
}

TEST(TriggerRetargetTest, ATableRenameMovesTheTriggerAndSealsANewVersion) {
    const StoredTrigger before = audit_trigger();
    auto moved = retarget_trigger_table(before, "purchases", 9);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->target, (TriggerTarget{TriggerTargetKind::Table, "purchases"}));
    EXPECT_EQ(moved->version, 2u);
    EXPECT_EQ(moved->updated_epoch, 9u);
    EXPECT_EQ(moved->created_epoch, 3u);
    EXPECT_NE(moved->checksum, before.checksum);
    EXPECT_EQ(moved->checksum, trigger_checksum(*moved).value());
    EXPECT_EQ(before.target.name, "orders");
}

TEST(TriggerRetargetTest, AColumnRenameChangesOnlyTriggersThatListTheColumn) {
    const StoredTrigger before = audit_trigger();
    auto renamed = rename_trigger_column(before, "qty", "quantity", 9);
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(renamed->update_of, (std::vector<std::string>{"quantity", "price"}));
    EXPECT_EQ(renamed->version, 2u);
    EXPECT_EQ(renamed->updated_epoch, 9u);
    EXPECT_EQ(renamed->checksum, trigger_checksum(*renamed).value());

    auto untouched = rename_trigger_column(before, "Qty", "quantity", 9);
    ASSERT_TRUE(untouched) << untouched.error().message();
    EXPECT_EQ(*untouched, before);
}

TEST(TriggerRetargetTest, TheVersionStaysAtItsLargestValue) {
    StoredTrigger before = audit_trigger();
    before.version = std::numeric_limits<std::uint64_t>::max();
    auto moved = retarget_trigger_table(before, "purchases", 9);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->version, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace rerazuder::core
