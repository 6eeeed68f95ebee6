#include <gtest/gtest.h>

#include <functional>

#include "core/src/catalog/catalog_validation.h"
#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;

// Stands in for the routine and external-table validators built elsewhere.
class AcceptingChecks final : public CatalogRecordChecks {
public:
    Result<void> validate_external_table(const ExternalTableEntry&) const override { return {}; }
    Result<void> validate_procedure(const StoredProcedure&) const override { return {}; }
    Result<void> validate_trigger(const StoredTrigger&) const override { return {}; }
    Result<void> check_trigger_against_catalog(const Catalog&, const StoredTrigger&) const override { return {}; }
};

const AcceptingChecks kAccepting;

// Every field set and every rule kept: table 1 "t" (live, columns 1 and 2),
// 2 "t" (dropped), 3 (building), 0 "counts" (live, the incremental view's
// table).
Catalog valid_catalog() {
    Catalog catalog = every_field_catalog();
    catalog.materialized_views.pop_back();
    return catalog;
}

std::string outcome(const Catalog& catalog) {
    auto valid = validate_catalog(catalog, kAccepting);
    return valid ? "valid" : valid.error().message();
}

Schema with_primary_key(Schema schema) {
    schema.columns[0].flags.bits |= ColumnFlags::kPrimaryKey;
    return schema;
}

ForeignKey key_to(std::string table, std::vector<uint16_t> columns, std::vector<uint16_t> ref_columns) {
    ForeignKey key;
    key.id = 1;
    key.name = "fk";
    key.columns = std::move(columns);
    key.ref_table = std::move(table);
    key.ref_columns = std::move(ref_columns);
    return key;
}

ProcedureStep step_on(std::string table, ProcedureStepKind kind) {
    ProcedureStep step;
    step.kind = kind;
    step.id = "s";
    step.table = std::move(table);
    return step;
}

struct Case {
    std::string what;
    std::function<void(Catalog&)> change;
    std::string message;
};

TEST(CatalogValidation, EveryMessage) {
    ASSERT_EQ(outcome(valid_catalog()), "valid");
    const std::vector<Case> cases = {
        {"duplicate id", [](Catalog& c) { c.tables[1].table_id = 1; }, "schema error: catalog contains duplicate table id 1"},
        {"empty name", [](Catalog& c) { c.tables[0].name.clear(); },
         "schema error: catalog table 1 has invalid name or creation epoch"},
        {"future creation", [](Catalog& c) { c.tables[0].created_epoch = 10; },
         "schema error: catalog table 1 has invalid name or creation epoch"},
        {"two live names", [](Catalog& c) { c.tables[3].name = "t"; },
         "schema error: catalog contains duplicate active table name t"},
        {"drop before creation", [](Catalog& c) { c.tables[1].state = DroppedTable{1}; },
         "schema error: catalog table 2 has invalid drop epoch 1"},
        {"drop in the future", [](Catalog& c) { c.tables[1].state = DroppedTable{10}; },
         "schema error: catalog table 2 has invalid drop epoch 10"},
        {"building without query", [](Catalog& c) { std::get<BuildingTable>(c.tables[2].state).query_id.clear(); },
         "schema error: building table 3 has empty identity fields"},
        {"building named like live", [](Catalog& c) { c.tables[2].name = "t"; },
         "schema error: catalog contains duplicate active/building table name t"},
        {"replaces itself", [](Catalog& c) { std::get<BuildingTable>(c.tables[2].state).replaces_table_id = 3; },
         "schema error: building table cannot replace itself"},
        {"id space", [](Catalog& c) { c.tables[3].table_id = UINT64_MAX; }, "table is full: table id namespace exhausted"},
        {"next id", [](Catalog& c) { c.next_table_id = 3; },
         "schema error: catalog next_table_id 3 precedes required 4"},
        {"replaces unknown", [](Catalog& c) { std::get<BuildingTable>(c.tables[2].state).replaces_table_id = 99; },
         "schema error: building table 3 replaces unknown table 99"},
        {"fk to dropped only",
         [](Catalog& c) {
             c.tables[0].name = "u";
             c.tables[3].schema.constraints.foreign_keys.push_back(key_to("t", {1}, {1}));
             c.materialized_views.clear();
             c.triggers.clear();
             c.security.rls_tables.clear();
         },
         "schema error: foreign key fk references unknown live table t"},
        {"fk not unique", [](Catalog& c) { c.tables[3].schema.constraints.foreign_keys.push_back(key_to("t", {1}, {1})); },
         "schema error: foreign key fk does not reference a unique key"},
        {"fk types",
         [](Catalog& c) {
             c.tables[0].schema = with_primary_key(c.tables[0].schema);
             c.tables[0].schema.columns[0].ty = TypeId::decimal128(12, 2);
             c.tables[3].schema.columns[0].ty = TypeId::decimal128(10, 2);
             c.tables[3].schema.constraints.foreign_keys.push_back(key_to("t", {1}, {1}));
         },
         "schema error: foreign key fk has missing or incompatible columns"},
        {"procedure epochs", [](Catalog& c) { c.procedures[0].procedure.updated_epoch = 10; },
         "schema error: invalid or duplicate procedure p"},
        {"procedure twice", [](Catalog& c) { c.procedures.push_back(c.procedures[0]); },
         "schema error: invalid or duplicate procedure p"},
        {"procedure table",
         [](Catalog& c) { c.procedures[0].procedure.body.steps.push_back(step_on("nope", ProcedureStepKind::Put)); },
         "schema error: procedure p references unknown table nope"},
        {"procedure column",
         [](Catalog& c) {
             ProcedureStep step = step_on("t", ProcedureStepKind::NativeQuery);
             step.projection = std::vector<uint16_t>{1, 9};
             c.procedures[0].procedure.body.steps.push_back(step);
         },
         "invalid argument: unknown column id 9"},
        {"procedure pk condition",
         [](Catalog& c) {
             ProcedureStep step = step_on("t", ProcedureStepKind::NativeQuery);
             step.conditions.push_back(ProcedureCondition{});
             c.procedures[0].procedure.body.steps.push_back(step);
         },
         "invalid argument: procedure condition Pk references a table without a primary key"},
        {"procedure delete by pk",
         [](Catalog& c) { c.procedures[0].procedure.body.steps.push_back(step_on("t", ProcedureStepKind::DeleteByPk)); },
         "schema error: procedure p deletes by primary key on table without one"},
        {"trigger epochs", [](Catalog& c) { c.triggers[0].trigger.created_epoch = 4; },
         "schema error: invalid or duplicate trigger trg"},
        {"view without table", [](Catalog& c) { c.materialized_views[0].name = "x"; },
         "schema error: materialized view x has no live table"},
        {"blank query", [](Catalog& c) { c.materialized_views[0].query = "   "; },
         "schema error: materialized view counts has no unique live table"},
        {"refreshed in the future", [](Catalog& c) { c.materialized_views[0].last_refresh_epoch = 10; },
         "schema error: materialized view counts has no unique live table"},
        {"view twice", [](Catalog& c) { c.materialized_views.push_back(c.materialized_views[0]); },
         "schema error: materialized view counts has no unique live table"},
        {"missing source", [](Catalog& c) { c.materialized_views[0].incremental->source_table = "s"; },
         "schema error: materialized view counts references missing source s"},
        {"source recreated", [](Catalog& c) { c.materialized_views[0].incremental->source_table_id = 2; },
         "schema error: materialized view counts has invalid incremental source"},
        {"two counts", [](Catalog& c) { c.materialized_views[0].incremental->outputs.push_back({1, CountAggregate{}}); },
         "schema error: materialized view counts has invalid incremental outputs"},
        {"no count",
         [](Catalog& c) { c.materialized_views[0].incremental->outputs = {{2, SumAggregate{2}}}; },
         "schema error: materialized view counts has invalid incremental outputs"},
        {"empty checkpoint", [](Catalog& c) { c.materialized_views[0].incremental->checkpoint_event_id.clear(); },
         "schema error: materialized view counts has invalid incremental outputs"},
        {"output in group column",
         [](Catalog& c) { c.materialized_views[0].incremental->outputs.push_back({1, SumAggregate{2}}); },
         "schema error: materialized view counts has invalid incremental outputs"},
        {"user ids", [](Catalog& c) { c.next_user_id = 1; },
         "schema error: catalog next_user_id does not advance beyond existing user ids"},
        {"rls table", [](Catalog& c) { c.security.rls_tables.push_back("zzz"); }, "not found: RLS table zzz not found"},
    };
    for (const Case& c : cases) {
        Catalog catalog = valid_catalog();
        c.change(catalog);
        EXPECT_EQ(outcome(catalog), c.message) << c.what;
    }
}

TEST(CatalogValidation, BoundariesThatPass) {
    Catalog empty;
    empty.next_table_id = 0;
    EXPECT_EQ(outcome(empty), "valid");

    Catalog catalog = valid_catalog();
    catalog.tables[1].state = DroppedTable{catalog.tables[1].created_epoch};
    EXPECT_EQ(outcome(catalog), "valid");
    catalog.tables[1].state = DroppedTable{catalog.db_epoch};
    EXPECT_EQ(outcome(catalog), "valid");
    catalog.materialized_views[0].last_refresh_epoch = catalog.db_epoch;
    EXPECT_EQ(outcome(catalog), "valid");
    // A single-column key onto the primary key needs no unique constraint.
    catalog.tables[0].schema = with_primary_key(catalog.tables[0].schema);
    catalog.tables[3].schema.constraints.foreign_keys.push_back(key_to("t", {1}, {1}));
    EXPECT_EQ(outcome(catalog), "valid");
    // Procedures of SQL steps only name no tables the catalog checks.
    ProcedureStep sql;
    sql.kind = ProcedureStepKind::SqlQuery;
    sql.sql = "SELECT * FROM nowhere";
    catalog.procedures[0].procedure.body.steps.push_back(sql);
    EXPECT_EQ(outcome(catalog), "valid");
}

TEST(CatalogValidation, StopsAtTheFirstFailureInStepOrder) {
    Catalog catalog = valid_catalog();
    catalog.materialized_views[0].query = " ";
    catalog.procedures[0].procedure.updated_epoch = 10;
    catalog.next_table_id = 1;
    EXPECT_EQ(outcome(catalog), "schema error: catalog next_table_id 1 precedes required 4");
    catalog.next_table_id = 4;
    EXPECT_EQ(outcome(catalog), "schema error: invalid or duplicate procedure p");
}

TEST(CatalogValidation, RecordsOfComponentsNotBuiltAreRefusedNotSkipped) {
    auto valid = validate_catalog(valid_catalog());
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().message(), "external table validation not available");
}

}  // namespace
}  // namespace rerazuder::core
