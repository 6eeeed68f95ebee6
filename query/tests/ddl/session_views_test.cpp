// Session views through a session over a real database: CREATE VIEW and its
// column list, reads through views, DROP VIEW with the view's triggers, and
// writes through views carried out by INSTEAD OF triggers made through the
// engine.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/include/routines/procedure_execution.h"
#include "core/include/routines/routine_ddl.h"
#include "core/include/routines/stored_trigger.h"
#include "core/include/routines/trigger_evaluation.h"
#include "core/include/ddl/building_tables.h"
#include "core/include/ddl/table_renaming.h"
#include "query/src/ddl/session_views_ddl.h"
#include "query/src/router/view_triggers.h"
#include "query/tests/ddl/ddl_session_fixture.h"
#include "query/src/parser/parser.h"

namespace rerazuder::query {
namespace {

using ddl::test::DdlStatements;
using core::TriggerEvent;
using core::TriggerStep;
using core::TriggerValue;

core::ColumnDef view_column(std::uint16_t id, std::string name) {
    core::ColumnDef column;
    column.id = id;
    column.name = std::move(name);
    column.ty = core::TypeId(core::TypeKind::Bytes);
    column.flags.bits = core::ColumnFlags::kNullable;
    return column;
}

core::StoredTrigger instead_of(std::string name, std::string view, TriggerEvent event,
                               std::vector<TriggerStep> steps) {
    core::StoredTrigger trigger;
    trigger.name = std::move(name);
    trigger.target = core::TriggerTarget{core::TriggerTargetKind::View, std::move(view)};
    trigger.timing = core::TriggerTiming::InsteadOf;
    trigger.event = event;
    trigger.target_columns = {view_column(1, "k"), view_column(2, "x")};
    trigger.program.steps = std::move(steps);
    trigger.enabled = true;
    return trigger;
}

class SessionViews : public DdlStatements {
protected:
    void SetUp() override {
        DdlStatements::SetUp();
        ok("CREATE TABLE t (id BIGINT PRIMARY KEY, a BIGINT)");
        ok("CREATE TABLE log (id BIGINT PRIMARY KEY, a BIGINT)");
        ok("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)");
        ok("CREATE VIEW v (k, x) AS SELECT id, a FROM t WHERE id > 1");
    }
    void add(core::StoredTrigger trigger) {
        auto created = core::create_trigger(*db(), std::move(trigger));
        ASSERT_TRUE(created) << created.error().message();
    }
    // Copies each row it is given into log.
    TriggerStep copy_to_log(TriggerValue id, TriggerValue a) {
        return TriggerStep::insert("log", {core::TriggerCell{1, std::move(id)}, core::TriggerCell{2, std::move(a)}});
    }
};

TEST_F(SessionViews, ReadsNestingAndReplacement) {
    EXPECT_EQ(shown("SELECT * FROM v ORDER BY k"), "2,20 | 3,30");
    ok("CREATE VIEW w AS SELECT k FROM v WHERE x > 20");
    EXPECT_EQ(shown("SELECT * FROM w"), "3");
    EXPECT_EQ(shown("SELECT id FROM t WHERE 'from v' = 'from v' ORDER BY id LIMIT 1"), "1");
    EXPECT_EQ(shown("CREATE VIEW d (a, a) AS SELECT 1, 2"), "error: schema error: duplicate view column a");
    ok("CREATE VIEW v AS SELECT id FROM t");
    EXPECT_EQ(shown("SELECT count(*) FROM v"), "3");
    EXPECT_EQ(shown("DROP VIEW nosuch"), "error: schema error: view nosuch does not exist");
    ok("DROP VIEW IF EXISTS nosuch");
    ok("DROP VIEW w, v");
    EXPECT_NE(shown("SELECT * FROM v").find("table v not found"), std::string::npos);
    // Another session never saw them.
    auto other = open_sql_session(db());
    ASSERT_TRUE(other);
    EXPECT_FALSE((*other)->views.contains("v"));
}

TEST_F(SessionViews, ColumnListsBecomeViewColumns) {
    auto statements = sql::parse_sql("CREATE VIEW q (a, b INTEGER, A) AS SELECT 1, 2, 3");
    ASSERT_TRUE(statements);
    const auto* typed = statements->front().as<sql::CreateView>();
    ASSERT_NE(typed, nullptr);
    auto columns = ddl::view_column_names(typed->columns);
    ASSERT_TRUE(columns) << to_string(columns.error());
    ASSERT_EQ(columns->schema.columns.size(), 3u);
    EXPECT_EQ(columns->schema.columns[1].id, 2);
    EXPECT_EQ(columns->schema.columns[0].ty, core::TypeId(core::TypeKind::Bytes));
    EXPECT_FALSE(columns->column_types.at(1).has_value());
    EXPECT_EQ(columns->column_types.at(2), core::TypeId(core::TypeKind::Int64));
    EXPECT_TRUE(columns->schema.columns[2].flags.nullable());
}

TEST_F(SessionViews, WritesWithoutTriggersOrColumnsAreRefused) {
    EXPECT_EQ(shown("DELETE FROM v"), "error: schema error: cannot DELETE from view v without an INSTEAD OF DELETE trigger");
    EXPECT_EQ(shown("UPDATE v SET x = 1"),
              "error: schema error: cannot UPDATE view v without a matching INSTEAD OF UPDATE trigger");
    EXPECT_EQ(shown("INSERT INTO v VALUES (9, 9)"),
              "error: schema error: cannot INSERT into view v without an INSTEAD OF INSERT trigger");
    EXPECT_EQ(shown("UPDATE v SET nosuch = 1"), "error: schema error: unknown column nosuch");
    ok("CREATE VIEW plain AS SELECT id FROM t");
    core::StoredTrigger on_plain = instead_of("tp", "plain", TriggerEvent::Delete, {});
    add(on_plain);
    EXPECT_EQ(shown("DELETE FROM plain"), "error: schema error: view write routing requires CREATE VIEW column names");
    add(instead_of("td", "v", TriggerEvent::Delete, {copy_to_log(TriggerValue::old_column(1),
                                                                   TriggerValue::old_column(2))}));
    // Every matching row would fire: ORDER BY and LIMIT are refused first.
    EXPECT_EQ(shown("DELETE FROM v LIMIT 1"),
              "error: schema error: ORDER BY and LIMIT are not supported for UPDATE or DELETE of view v");
    EXPECT_EQ(shown("SELECT count(*) FROM log"), "0");
}

TEST_F(SessionViews, TriggersCarryOutWritesRowByRow) {
    // Every selected trigger runs for each row, in catalog order; a
    // RAISE(IGNORE) ends its row only (row 3 here), the next row runs all.
    core::StoredTrigger ignore = instead_of("a_ignore", "v", TriggerEvent::Delete,
                                            {TriggerStep::raise(core::TriggerRaiseAction::Ignore, TriggerValue{})});
    ignore.when = core::TriggerExpr::compare(core::TriggerExprKind::Eq, TriggerValue::old_column(1),
                                             TriggerValue::literal_of(core::Value::int64(3)));
    add(ignore);
    add(instead_of("b_log", "v", TriggerEvent::Delete,
                   {copy_to_log(TriggerValue::old_column(1), TriggerValue::old_column(2))}));
    add(instead_of("c_delete", "v", TriggerEvent::Delete,
                   {TriggerStep::delete_by_pk("t", TriggerValue::old_column(1))}));
    ok("DELETE FROM v");
    EXPECT_EQ(shown("SELECT id, a FROM log"), "2,20");
    EXPECT_EQ(shown("SELECT id FROM t ORDER BY id"), "1 | 3");

    // UPDATE: SET applies to NEW in order, b reading a's new value.
    add(instead_of("u1", "v", TriggerEvent::Update,
                   {TriggerStep::update_by_pk("t", TriggerValue::old_column(1),
                                              {core::TriggerCell{2, TriggerValue::new_column(2)}})}));
    ok("UPDATE v SET x = 99 WHERE k = 3");
    EXPECT_EQ(shown("SELECT a FROM t WHERE id = 3"), "99");

    // INSERT through the view; RAISE(ABORT) fails the statement and nothing
    // of it is written.
    add(instead_of("i1", "v", TriggerEvent::Insert,
                   {copy_to_log(TriggerValue::new_column(1), TriggerValue::new_column(2))}));
    ok("INSERT INTO v VALUES (7, 70), (8, 80)");
    EXPECT_EQ(shown("SELECT count(*) FROM log"), "3");
    add(instead_of("i2", "v", TriggerEvent::Insert,
                   {TriggerStep::raise(core::TriggerRaiseAction::Abort, TriggerValue::literal_of(core::Value::bytes(
                                                                           {'b', 'a', 'd'})))}));
    EXPECT_EQ(shown("INSERT INTO v VALUES (9, 90)"), "error: schema error: trigger i2 raised: bad");
    EXPECT_EQ(shown("SELECT count(*) FROM log"), "3");
}

TEST_F(SessionViews, DropViewDropsItsTriggersUnlessAnotherSessionHoldsTheView) {
    add(instead_of("dv", "v", TriggerEvent::Delete, {}));
    auto other = open_sql_session(db());
    ASSERT_TRUE(other);
    (*other)->views.store_view("v", SessionView{"SELECT 1", {}, {}});
    EXPECT_EQ(shown("DROP VIEW v"),
              "error: rerazuder error: transaction conflict: view v is also defined in another session; its INSTEAD OF triggers "
              "are shared");
    EXPECT_TRUE(session_->views.contains("v"));
    EXPECT_TRUE(core::trigger_by_name(*db(), "dv"));
    other->reset();
    ok("DROP VIEW v");
    EXPECT_FALSE(core::trigger_by_name(*db(), "dv"));
    EXPECT_FALSE(session_->views.contains("v"));
}

TEST_F(SessionViews, DropMaterializedViewDropsItsTable) {
    auto schema = resolve_table_entry(*db(), "t");
    ASSERT_TRUE(schema);
    const std::string building = "__rerazuder_ctas_build_m";
    ASSERT_TRUE(core::create_ctas_building_table(*db(), building, "m", "q", *schema));
    ASSERT_TRUE(core::publish_materialized_view(*db(), building, "m", core::MaterializedViewEntry{"m", "SELECT 1"}));
    EXPECT_EQ(shown("DROP VIEW m"), "error: schema error: view m does not exist");
    EXPECT_EQ(shown("DROP MATERIALIZED VIEW v"), "error: schema error: materialized view v does not exist");
    ok("DROP MATERIALIZED VIEW m");
    EXPECT_FALSE(core::materialized_view_by_name(*db(), "m"));
    EXPECT_FALSE(core::table_id_by_name(db()->core(), "m"));
    EXPECT_EQ(shown("DROP MATERIALIZED VIEW m"), "error: schema error: materialized view m does not exist");
    ok("DROP MATERIALIZED VIEW IF EXISTS m");
}

TEST(InsteadOfSelection, WhichTriggersApply) {
    const auto base = instead_of("t", "v", TriggerEvent::Update, {});
    struct Case {
        std::string name;
        std::function<void(core::StoredTrigger&)> change;
        TriggerEvent event;
        std::optional<std::vector<std::uint16_t>> written;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"as made", [](core::StoredTrigger&) {}, TriggerEvent::Update, std::vector<std::uint16_t>{1}, true},
        {"disabled", [](core::StoredTrigger& t) { t.enabled = false; }, TriggerEvent::Update, std::nullopt, false},
        {"before", [](core::StoredTrigger& t) { t.timing = core::TriggerTiming::Before; }, TriggerEvent::Update,
         std::nullopt, false},
        {"other event", [](core::StoredTrigger&) {}, TriggerEvent::Delete, std::nullopt, false},
        {"table target", [](core::StoredTrigger& t) { t.target.kind = core::TriggerTargetKind::Table; },
         TriggerEvent::Update, std::nullopt, false},
        {"case differs", [](core::StoredTrigger& t) { t.target.name = "V"; }, TriggerEvent::Update, std::nullopt,
         false},
        {"update of written", [](core::StoredTrigger& t) { t.update_of = {"x"}; }, TriggerEvent::Update,
         std::vector<std::uint16_t>{2}, true},
        {"update of not written", [](core::StoredTrigger& t) { t.update_of = {"x"}; }, TriggerEvent::Update,
         std::vector<std::uint16_t>{1}, false},
        {"update of unknown name", [](core::StoredTrigger& t) { t.update_of = {"nosuch", "k"}; },
         TriggerEvent::Update, std::vector<std::uint16_t>{1}, true},
        {"update of without columns",
         [](core::StoredTrigger& t) {
             t.update_of = {"k"};
             t.target_columns.clear();
         },
         TriggerEvent::Update, std::vector<std::uint16_t>{1}, false},
        {"update of on delete", [](core::StoredTrigger& t) {
             t.update_of = {"x"};
             t.event = TriggerEvent::Delete;
         }, TriggerEvent::Delete, std::nullopt, true},
    };
    for (const Case& c : cases) {
        core::StoredTrigger trigger = base;
        c.change(trigger);
        EXPECT_EQ(instead_of_trigger_applies(trigger, "v", c.event, c.written), c.applies) << c.name;
    }
}

TEST(InsteadOfRows, WhatATriggerMayRead) {
    TriggerRowContext rows;
    rows.old_row = core::TriggerRow{{1, core::Value::int64(5)}};
    rows.event = TriggerEvent::Delete;
    EXPECT_EQ(to_string(resolve_trigger_row_column(TriggerValue::new_column(1), rows).error()),
              "schema error: DELETE triggers cannot reference NEW");
    EXPECT_EQ(*resolve_trigger_row_column(TriggerValue::old_column(1), rows), core::Value::int64(5));
    EXPECT_EQ(to_string(resolve_trigger_row_column(TriggerValue::old_column(2), rows).error()),
              "schema error: OLD column is not available");
    EXPECT_EQ(to_string(resolve_trigger_row_column(TriggerValue::selected_column(1), rows).error()),
              "schema error: SELECTED column is not available in INSTEAD OF triggers");
    rows.event = TriggerEvent::Insert;
    EXPECT_EQ(to_string(resolve_trigger_row_column(TriggerValue::old_column(1), rows).error()),
              "schema error: INSERT triggers cannot reference OLD");
}

TEST(InsteadOfRows, AnAssignmentPairsItsColumnWithItsResolvedSource) {
    TriggerRowContext rows;
    rows.old_row = core::TriggerRow{{1, core::Value::int64(5)}};
    rows.event = TriggerEvent::Delete;
    const auto from_old = evaluate_assignment(core::TriggerCell{7, TriggerValue::old_column(1)}, rows);
    ASSERT_TRUE(from_old);
    EXPECT_EQ(from_old->first, 7);
    EXPECT_EQ(from_old->second, core::Value::int64(5));
    const auto literal = evaluate_assignment(core::TriggerCell{3, TriggerValue::literal_of(core::Value::int64(9))}, rows);
    ASSERT_TRUE(literal);
    EXPECT_EQ(*literal, (std::pair<std::uint16_t, core::Value>(3, core::Value::int64(9))));
    EXPECT_EQ(to_string(evaluate_assignment(core::TriggerCell{7, TriggerValue::new_column(1)}, rows).error()),
              "schema error: DELETE triggers cannot reference NEW");
}

}  // namespace
}  // namespace rerazuder::query
