#include "core/src/routines/stored_trigger_preparation.h"

#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/routines/routine_checksum.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core {
namespace {

// The SHA-256 of exactly
// {"name":"audit","version":1,"target":{"kind":"table","name":"orders"},
// "timing":"after","event":"update","update_of":["qty"],"target_columns":[],
// "when":null,"program":{"steps":[{"kind":"insert","table":"log","cells":
// [{"column_id":0,"value":{"kind":"old_column","value":1}}]}]}}
// computed apart from this code base.
constexpr std::string_view kAuditChecksum = "1888e80057ae108f5bd18bf83f73665dee2129702e9003ba74070f59e0a05107";

StoredTrigger audit_parts() {
    StoredTrigger parts;
    parts.target = {TriggerTargetKind::Table, "orders"};
    parts.timing = TriggerTiming::After;
    parts.event = TriggerEvent::Update;
    parts.update_of = {"qty"};
    parts.program.steps = {TriggerStep::insert("log", {{0, TriggerValue::old_column(1)}})};
    return parts;
}

ColumnDef target_column(uint16_t id, std::string name) {
    return testing::test_column(id, std::move(name), TypeId(TypeKind::Int64));
}

// An INSTEAD OF trigger on a view with two target columns.
StoredTrigger view_parts() {
    StoredTrigger parts;
    parts.target = {TriggerTargetKind::View, "open_orders"};
    parts.timing = TriggerTiming::InsteadOf;
    parts.event = TriggerEvent::Insert;
    parts.target_columns = {target_column(1, "id"), target_column(2, "qty")};
    parts.program.steps = {TriggerStep::insert("orders", {{1, TriggerValue::new_column(1)}})};
    return parts;
}

TEST(StoredTriggerPreparationTest, ATriggerIsSettledAndChecksummedOverItsDefinition) {
    auto prepared = prepare_stored_trigger("audit", audit_parts(), 7);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->name, "audit");
    EXPECT_EQ(prepared->version, 1u);
    EXPECT_TRUE(prepared->enabled);
    EXPECT_EQ(prepared->created_epoch, 7u);
    EXPECT_EQ(prepared->updated_epoch, 7u);
    EXPECT_EQ(prepared->checksum, kAuditChecksum);
    EXPECT_EQ(prepared->update_of, audit_parts().update_of);
    EXPECT_EQ(prepared->program, audit_parts().program);
    EXPECT_EQ(prepared->when, std::nullopt);

    auto view = prepare_stored_trigger("v-trig_2", view_parts(), 0);
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ(view->target_columns, view_parts().target_columns);
    EXPECT_EQ(view->checksum, trigger_checksum(*view).value());
}

TEST(StoredTriggerPreparationTest, TheEpochsStayOutOfTheChecksumWhileTheDefinitionCounts) {
    const auto at_one = prepare_stored_trigger("audit", audit_parts(), 1).value();
    const auto at_two = prepare_stored_trigger("audit", audit_parts(), 2).value();
    EXPECT_EQ(at_one.checksum, at_two.checksum);
    EXPECT_NE(at_one.created_epoch, at_two.created_epoch);

    StoredTrigger reordered = audit_parts();
    reordered.update_of = {"qty", "price"};
    StoredTrigger swapped = reordered;
    swapped.update_of = {"price", "qty"};
    EXPECT_NE(prepare_stored_trigger("audit", reordered, 1).value().checksum,
              prepare_stored_trigger("audit", swapped, 1).value().checksum);

    StoredTrigger conditional = audit_parts();
    conditional.when = TriggerExpr::is_not_null(TriggerValue::new_column(2));
    EXPECT_NE(prepare_stored_trigger("audit", conditional, 1).value().checksum, kAuditChecksum);
}

TEST(StoredTriggerPreparationTest, ADefinitionThatCannotBeWrittenFailsTheChecksum) {
    StoredTrigger parts = audit_parts();
    parts.when = TriggerExpr::compare(TriggerExprKind::Eq, TriggerValue::new_column(1),
                                      TriggerValue::literal_of(Value::float64(std::numeric_limits<double>::infinity())));
    auto refused = prepare_stored_trigger("audit", std::move(parts), 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(refused.error().text().starts_with("trigger checksum serialize: ")) << refused.error().text();
}

// Each check in its order; a later flaw never hides an earlier one.
TEST(StoredTriggerPreparationTest, ValidationReportsTheFirstFailingCheck) {
    struct Case {
        const char* what;
        std::string name;
        StoredTrigger parts;
        std::string message;
    };
    const auto with = [](StoredTrigger parts, auto change) {
        change(parts);
        return parts;
    };
    const auto name_message = [](std::string_view label, std::string_view name) {
        return fmt::format("trigger validation failed: {} name {} must be non-empty ASCII alphanumeric, '_' or '-'",
                           label, name);
    };
    const Case cases[] = {
        {"blank in the name", "my trigger", with(audit_parts(), [](StoredTrigger& p) { p.target.name = ""; }),
         name_message("trigger", "my trigger")},
        {"empty name", "", audit_parts(), name_message("trigger", "")},
        {"non-ASCII name", "caf\u00e9", audit_parts(), name_message("trigger", "caf\u00e9")},
        {"view name", "t", with(view_parts(), [](StoredTrigger& p) { p.target.name = "open.orders"; }),
         name_message("trigger view target", "open.orders")},
        {"BEFORE on a view", "t", with(view_parts(), [](StoredTrigger& p) { p.timing = TriggerTiming::Before; }),
         "trigger validation failed: views support INSTEAD OF triggers, not BEFORE/AFTER triggers"},
        {"view without columns", "t", with(view_parts(), [](StoredTrigger& p) { p.target_columns.clear(); }),
         "trigger validation failed: view triggers require target_columns"},
        {"target column name", "t",
         with(view_parts(), [](StoredTrigger& p) { p.target_columns.push_back(target_column(3, "a b")); }),
         name_message("trigger target column", "a b")},
        {"repeated target column", "t",
         with(view_parts(), [](StoredTrigger& p) { p.target_columns.push_back(target_column(3, "qty")); }),
         "trigger validation failed: duplicate trigger target column qty"},
        {"repeated target column id", "t",
         with(view_parts(), [](StoredTrigger& p) { p.target_columns.push_back(target_column(2, "price")); }),
         "trigger validation failed: duplicate trigger target column id 2"},
        {"table name", "t", with(audit_parts(), [](StoredTrigger& p) { p.target.name = "or/ders"; }),
         name_message("trigger table target", "or/ders")},
        {"INSTEAD OF on a table", "t",
         with(audit_parts(), [](StoredTrigger& p) { p.timing = TriggerTiming::InsteadOf; }),
         "trigger validation failed: INSTEAD OF triggers target views, not tables"},
        {"table with columns", "t",
         with(audit_parts(), [](StoredTrigger& p) { p.target_columns = {target_column(1, "id")}; }),
         "trigger validation failed: table triggers must not carry target_columns"},
        {"UPDATE OF name", "t", with(audit_parts(), [](StoredTrigger& p) { p.update_of.push_back("*"); }),
         name_message("trigger UPDATE OF column", "*")},
        {"repeated UPDATE OF", "t", with(audit_parts(), [](StoredTrigger& p) { p.update_of.push_back("qty"); }),
         "trigger validation failed: duplicate trigger UPDATE OF column qty"},
        {"step table", "t",
         with(audit_parts(), [](StoredTrigger& p) { p.program.steps.push_back(TriggerStep::delete_by_pk("", {})); }),
         name_message("trigger step table", "")},
        {"repeated cell", "t",
         with(audit_parts(),
              [](StoredTrigger& p) {
                  p.program.steps.push_back(TriggerStep::set_new(
                      {{4, TriggerValue::literal_of(Value::int64(1))}, {4, TriggerValue::new_column(4)}}));
              }),
         "trigger validation failed: duplicate trigger cell column id 4"},
        {"foreach without id", "t",
         with(audit_parts(), [](StoredTrigger& p) { p.program.steps.push_back(TriggerStep::foreach("", {})); }),
         "trigger validation failed: foreach id must not be empty"},
    };
    for (const Case& c : cases) {
        auto refused = prepare_stored_trigger(c.name, c.parts, 1);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().kind(), ErrorKind::TriggerValidation) << c.what;
        EXPECT_EQ(refused.error().message(), c.message) << c.what;
    }
}

// Steps inside a foreach are run, and checked, by the trigger executor.
TEST(StoredTriggerPreparationTest, OnlyTopLevelStepsAreChecked) {
    StoredTrigger parts = audit_parts();
    parts.program.steps.push_back(TriggerStep::foreach(
        "rows", {TriggerStep::delete_by_pk("", TriggerValue::new_column(1)), TriggerStep::foreach("", {})}));
    EXPECT_TRUE(prepare_stored_trigger("audit", std::move(parts), 1));
}

}  // namespace
}  // namespace rerazuder::core
