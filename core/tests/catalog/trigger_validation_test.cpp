#include "core/src/catalog/trigger_program_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/routines/stored_trigger_validation.h"
#include "core/tests/support/column_fixture.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

ColumnDef column(uint16_t id, std::string name, bool primary_key = false) {
    return testing::test_column(id, std::move(name), TypeId(TypeKind::Int64),
                                primary_key ? ColumnFlags::kPrimaryKey : ColumnFlags::kNullable);
}

CatalogEntry table(uint64_t id, std::string name, bool primary_key) {
    Schema schema;
    schema.schema_id = 1;
    schema.columns = {column(1, "k", primary_key), column(2, "v")};
    return CatalogEntry{id, std::move(name), schema, LiveTable{}, 1};
}

ExternalTableEntry external(const std::string& name, const std::string& capabilities) {
    auto parsed = platform::json::parse_json(R"({"name":")" + name + R"(","module":"m_)" + name +
                                             R"(","capabilities":)" + capabilities + "}");
    EXPECT_TRUE(parsed.has_value());
    ExternalTableEntry entry;
    entry.value = parsed.value_or(platform::json::JsonValue());
    return entry;
}

std::string flags(bool insert_only, bool writable, bool trigger_safe, bool transaction_safe) {
    const auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string("{\"read_only\":false,\"insert_only\":") + b(insert_only) + ",\"writable\":" + b(writable) +
           ",\"deterministic\":false,\"trigger_safe\":" + b(trigger_safe) + ",\"transaction_safe\":" +
           b(transaction_safe) + "}";
}

Catalog catalog() {
    Catalog out;
    out.db_epoch = 10;
    out.next_table_id = 3;
    out.tables = {table(1, "orders", true), table(2, "log", false)};
    out.external_tables = {external("ext_ro", flags(false, false, true, false)),
                           external("ext_ins", flags(true, false, false, false)),
                           external("ext_rw", flags(false, true, false, true))};
    return out;
}

// An AFTER INSERT trigger on orders with the given steps.
StoredTrigger on_orders(std::vector<TriggerStep> steps, TriggerTiming timing = TriggerTiming::After,
                        TriggerEvent event = TriggerEvent::Insert) {
    StoredTrigger t;
    t.name = "audit";
    t.version = 1;
    t.target = {TriggerTargetKind::Table, "orders"};
    t.timing = timing;
    t.event = event;
    t.program.steps = std::move(steps);
    t.enabled = true;
    return t;
}

std::string outcome(const Result<void>& result) {
    if (result) return "ok";
    return std::string(error_kind_name(result.error().kind())) + ": " + result.error().text();
}

// Structural check first, then the catalog check as creation words it.
std::string definition_outcome(const StoredTrigger& trigger) {
    if (auto valid = validate_stored_trigger(trigger); !valid) return outcome(valid);
    return outcome(check_trigger_program(catalog(), trigger, TriggerCheckWording::Definition));
}

TriggerValue lit(int64_t v) { return TriggerValue::literal_of(Value::int64(v)); }

TEST(TriggerValidation, EachRuleRefusesWithItsMessageInOrder) {
    struct Case {
        const char* name;
        std::function<StoredTrigger()> make;
        std::string expected;
    };
    const auto with = [](auto change) {
        return [change] {
            StoredTrigger t = on_orders({});
            change(t);
            return t;
        };
    };
    const std::string v = "TriggerValidation: ";
    const std::string ia = "InvalidArgument: ";
    const std::vector<Case> cases = {
        {"valid", with([](StoredTrigger&) {}), "ok"},
        {"name with a blank", with([](StoredTrigger& t) { t.name = "audit log"; }),
         v + "trigger name audit log must be non-empty ASCII alphanumeric, '_' or '-'"},
        {"empty name", with([](StoredTrigger& t) { t.name = ""; }),
         v + "trigger name  must be non-empty ASCII alphanumeric, '_' or '-'"},
        {"view with AFTER, checked before its columns",
         with([](StoredTrigger& t) { t.target = {TriggerTargetKind::View, "vw"}; }),
         v + "views support INSTEAD OF triggers, not BEFORE/AFTER triggers"},
        {"view without columns",
         with([](StoredTrigger& t) {
             t.target = {TriggerTargetKind::View, "vw"};
             t.timing = TriggerTiming::InsteadOf;
         }),
         v + "view triggers require target_columns"},
        {"table with INSTEAD OF and columns",
         with([](StoredTrigger& t) {
             t.timing = TriggerTiming::InsteadOf;
             t.target_columns = {column(1, "k")};
         }),
         v + "INSTEAD OF triggers target views, not tables"},
        {"UPDATE OF twice", with([](StoredTrigger& t) { t.update_of = {"v", "v"}; }),
         v + "duplicate trigger UPDATE OF column v"},
        {"missing target table", with([](StoredTrigger& t) { t.target.name = "nope"; }),
         ia + "trigger audit references unknown target table nope"},
        {"UPDATE OF in other case", with([](StoredTrigger& t) { t.update_of = {"V"}; }),
         ia + "trigger audit UPDATE OF references unknown column V"},
        {"UPDATE OF on an insert trigger passes", with([](StoredTrigger& t) { t.update_of = {"v"}; }), "ok"},
        {"WHEN reads OLD in an insert trigger",
         with([](StoredTrigger& t) { t.when = TriggerExpr::is_null(TriggerValue::old_column(1)); }),
         ia + "INSERT triggers cannot reference OLD"},
        {"WHEN reads an unknown NEW column",
         with([](StoredTrigger& t) {
             t.when = TriggerExpr::compare(TriggerExprKind::Eq, lit(1), TriggerValue::new_column(9));
         }),
         ia + "unknown column id 9"},
        {"top-level SetNew in an AFTER trigger",
         with([](StoredTrigger& t) { t.program.steps = {TriggerStep::set_new({{2, lit(1)}})}; }),
         ia + "SetNew trigger steps are only valid in BEFORE triggers"},
        {"SetNew inside a foreach of an AFTER trigger passes",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::select("s", "orders", {}),
                                TriggerStep::foreach("s", {TriggerStep::set_new({{2, lit(1)}})})};
         }),
         "ok"},
        {"foreach before its select",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::foreach("s", {}), TriggerStep::select("s", "orders", {})};
         }),
         ia + "foreach references unknown select id s"},
        {"select in a body is unknown after it",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::select("s", "orders", {}),
                                TriggerStep::foreach("s", {TriggerStep::select("inner", "log", {})}),
                                TriggerStep::foreach("inner", {})};
         }),
         ia + "foreach references unknown select id inner"},
        {"two selects of one id",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::select("s", "orders", {}), TriggerStep::select("s", "log", {})};
         }),
         ia + "duplicate select id s in trigger program"},
        {"OLD in a raise message of an insert trigger",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::raise(TriggerRaiseAction::Fail, TriggerValue::old_column(1))};
         }),
         ia + "INSERT triggers cannot reference OLD"},
        {"a selected column passes whatever its id",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::raise(TriggerRaiseAction::Fail, TriggerValue::selected_column(77))};
         }),
         "ok"},
        {"insert into an unknown table",
         with([](StoredTrigger& t) { t.program.steps = {TriggerStep::insert("nope", {})}; }),
         ia + "trigger references unknown table nope"},
        {"insert into an insert-only module that is not transaction-safe",
         with([](StoredTrigger& t) { t.program.steps = {TriggerStep::insert("ext_ins", {})}; }),
         ia + "trigger insert references external table ext_ins, but module m_ext_ins is not transaction-safe"},
        {"delete from a module that is not writable",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::delete_where("ext_ins", {})};
         }),
         ia + "trigger delete references external table ext_ins, but module m_ext_ins is not writable for that "
              "operation"},
        {"read of a module that is not trigger-safe",
         with([](StoredTrigger& t) { t.program.steps = {TriggerStep::select("s", "ext_rw", {})}; }),
         ia + "trigger reads external table ext_rw, but module m_ext_rw is not trigger-safe"},
        {"update_by_pk of a table without a key",
         with([](StoredTrigger& t) { t.program.steps = {TriggerStep::update_by_pk("log", lit(1), {})}; }),
         ia + "trigger update_by_pk references table log without a primary key"},
        {"pk condition on a table without a key",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::select("s", "log", {TriggerCondition::pk(lit(1))})};
         }),
         ia + "trigger condition Pk references a table without a primary key"},
        {"insert cell of an unknown column",
         with([](StoredTrigger& t) { t.program.steps = {TriggerStep::insert("log", {{5, lit(1)}})}; }),
         ia + "unknown column id 5"},
        {"nested condition of an unknown column",
         with([](StoredTrigger& t) {
             t.program.steps = {TriggerStep::delete_where(
                 "orders", {TriggerCondition::negate(TriggerCondition::is_null(8))})};
         }),
         ia + "unknown column id 8"},
        {"SetNew in a BEFORE DELETE trigger",
         [] { return on_orders({TriggerStep::set_new({})}, TriggerTiming::Before, TriggerEvent::Delete); },
         ia + "SetNew trigger step is not valid for DELETE triggers"},
        {"NEW in a DELETE trigger",
         [] {
             return on_orders({TriggerStep::delete_by_pk("orders", TriggerValue::new_column(1))},
                              TriggerTiming::After, TriggerEvent::Delete);
         },
         ia + "DELETE triggers cannot reference NEW"},
        {"a view trigger is judged by its own columns",
         [] {
             StoredTrigger t = on_orders({TriggerStep::insert("log", {{1, TriggerValue::new_column(4)}})},
                                         TriggerTiming::InsteadOf);
             t.target = {TriggerTargetKind::View, "no_such_view"};
             t.target_columns = {column(4, "x")};
             return t;
         },
         "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(definition_outcome(c.make()), c.expected) << c.name;
    }
}

TEST(TriggerValidation, CatalogValidationWordsThreeRefusalsAsSchemaErrors) {
    struct Case {
        const char* name;
        StoredTrigger trigger;
        std::string expected;
    };
    StoredTrigger missing = on_orders({});
    missing.target.name = "gone";
    StoredTrigger update_of = on_orders({});
    update_of.update_of = {"w"};
    const std::vector<Case> cases = {
        {"missing table", missing, "Schema: trigger audit references unknown table gone"},
        {"UPDATE OF", update_of, "Schema: trigger audit references unknown UPDATE OF column w"},
        {"SetNew", on_orders({TriggerStep::set_new({})}), "Schema: SetNew is only valid in BEFORE triggers"},
        {"other rules keep their words",
         on_orders({TriggerStep::insert("nope", {})}), "InvalidArgument: trigger references unknown table nope"},
    };
    for (const Case& c : cases) {
        Catalog held = catalog();
        held.triggers = {TriggerEntry{c.trigger}};
        EXPECT_EQ(outcome(validate_catalog(held, engine_record_checks())), c.expected) << c.name;
    }
    // The engine's checks accept a catalog holding a sound trigger.
    Catalog held = catalog();
    held.triggers = {TriggerEntry{on_orders({TriggerStep::insert("log", {{1, TriggerValue::new_column(2)}})})}};
    EXPECT_EQ(outcome(validate_catalog(held, engine_record_checks())), "ok");
}

// A column a trigger still names cannot be dropped: the next open would
// refuse the catalog.
TEST(TriggerValidation, DroppingAColumnATriggerNamesIsRefused) {
    struct Case {
        const char* name;
        StoredTrigger trigger;
        std::string column;
        std::string expected;
    };
    StoredTrigger update_of = on_orders({}, TriggerTiming::After, TriggerEvent::Update);
    update_of.update_of = {"v"};
    StoredTrigger writes_v = on_orders({});
    writes_v.target.name = "log";
    writes_v.program.steps = {TriggerStep::insert("orders", {{1, lit(1)}, {2, lit(2)}})};
    StoredTrigger reads_new = on_orders({TriggerStep::insert("log", {{1, TriggerValue::new_column(2)}})});
    StoredTrigger tests_v = on_orders({TriggerStep::select(
        "s", "log", {TriggerCondition::compare(TriggerConditionKind::Gt, 2, lit(0))})});
    const std::string refused = "InvalidArgument: column v on ";
    const std::vector<Case> cases = {
        {"UPDATE OF", update_of, "v", refused + "orders is still referenced by trigger audit"},
        {"a step writing the column", writes_v, "v", refused + "orders is still referenced by trigger audit"},
        {"a NEW operand", reads_new, "v", refused + "orders is still referenced by trigger audit"},
        {"a condition on another table's column", tests_v, "v", "ok"},
    };
    for (const Case& c : cases) {
        Catalog held = catalog();
        held.triggers = {TriggerEntry{c.trigger}};
        auto dropped = apply_catalog_command(held, catalog_cmd::DropColumn{"orders", c.column}, engine_record_checks());
        EXPECT_EQ(dropped ? std::string("ok") : outcome(fail(dropped.error())), c.expected) << c.name;
    }
    Catalog held = catalog();
    held.triggers = {TriggerEntry{tests_v}};
    auto dropped = apply_catalog_command(held, catalog_cmd::DropColumn{"log", "v"}, engine_record_checks());
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error().text(), "column v on log is still referenced by trigger audit");
}

}  // namespace
}  // namespace rerazuder::core
