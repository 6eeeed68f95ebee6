#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <string>
#include <vector>

#include "core/src/catalog/command_validation.h"
#include "core/src/schema/constraint_validation.h"
#include "core/src/schema/schema_validation.h"
#include "core/tests/catalog/dependents_fixture.h"

namespace rerazuder::core {
namespace {

using namespace catalog_testing;
using namespace catalog_cmd;

const std::string kPrefix(kBuildingTablePrefix);

IndexDef index(std::string name, uint16_t column_id) {
    IndexDef out;
    out.name = std::move(name);
    out.column_id = column_id;
    return out;
}

// Table 1 "t" (k primary key, v, name Bytes; indexes ix on v, iy on k;
// schema sequence 5), 2 "gone" dropped, 3 a building table intending
// "soon", 4 "full" at the largest schema sequence; trigger "trg" and
// procedure "p" on t; materialized views "t" (plain) and "counts"
// (incremental); resource group "batch"; jobs 3 Failed and 4 Paused.
Catalog validation_catalog() {
    Catalog catalog;
    catalog.db_epoch = 20;
    catalog.next_table_id = 5;
    Schema schema = catalog_table_schema(5);
    schema.columns[0].flags.bits |= ColumnFlags::kPrimaryKey;
    schema.columns.push_back(catalog_column(3, "name", TypeId(TypeKind::Bytes)));
    schema.indexes = {index("ix", 2), index("iy", 1)};
    Schema full = catalog_table_schema(std::numeric_limits<uint64_t>::max());
    catalog.tables = {CatalogEntry{1, "t", schema, LiveTable{}, 1},
                      CatalogEntry{2, "gone", catalog_table_schema(1), DroppedTable{3}, 1},
                      CatalogEntry{3, kPrefix + "b1", catalog_table_schema(1), BuildingTable{"soon", "q", 0, {}}, 1},
                      CatalogEntry{4, "full", full, LiveTable{}, 1}};
    catalog.triggers.push_back({table_trigger("trg", "t", TriggerTiming::After)});
    StoredProcedure procedure;
    procedure.name = "p";
    ProcedureStep step;
    step.kind = ProcedureStepKind::DeleteRows;
    step.table = "t";
    procedure.body.steps.push_back(step);
    catalog.procedures.push_back({procedure});
    catalog.materialized_views = {MaterializedViewEntry{"t", "SELECT 1", 1, {}}, incremental_view("counts", "t", 1)};
    catalog.resource_groups.push_back(ResourceGroup{"batch", 1});
    catalog.job_definitions = {JobDefinition{3, JobKind::IndexBuild, JobState::Failed, "t", 1, 2},
                               JobDefinition{4, JobKind::IndexBuild, JobState::Paused, "t", 1, 2}};
    return catalog;
}

ColumnDef column(uint16_t id, std::string name, bool primary_key = false) {
    ColumnDef out = catalog_column(id, std::move(name), TypeId(TypeKind::Int64));
    if (primary_key) out.flags.bits |= ColumnFlags::kPrimaryKey;
    return out;
}


StoredProcedure procedure_on(std::string name, std::string table, ProcedureStepKind kind) {
    StoredProcedure out;
    out.name = std::move(name);
    ProcedureStep step;
    step.kind = kind;
    step.table = std::move(table);
    step.sql = "SELECT 1";
    out.body.steps.push_back(step);
    return out;
}

StoredTrigger trigger_on(std::string name, std::string target, TriggerTargetKind kind = TriggerTargetKind::Table) {
    StoredTrigger out = table_trigger(std::move(name), std::move(target), TriggerTiming::After);
    out.target.kind = kind;
    return out;
}

std::string outcome(const Catalog& catalog, const CatalogCommand& command,
                    const CatalogRecordChecks& checks = kAcceptAll) {
    auto change = apply_catalog_command(catalog, command, checks);
    return change ? "ok" : change.error().message();
}

template <class Check>
std::string validator_says(Check check) {
    auto result = check();
    return result ? "passes" : result.error().message();
}

// Each check of each command, in the order the checks run: the first that
// fails decides the error.
TEST(CatalogCommandValidation, EveryMessageInItsOrder) {
    const Catalog catalog = validation_catalog();
    Schema two_keys = catalog_table_schema(1);
    two_keys.columns = {column(1, "a", true), column(2, "b", true)};
    IndexDef wrong_options = index("new", 2);
    wrong_options.options.minhash = MinHashOptions{};
    const struct {
        const char* name;
        CatalogCommand command;
        std::string outcome;
    } cases[] = {
        {"create: empty name", CreateTable{"", {}, 1}, "invalid argument: invalid table name "},
        {"create: reserved prefix", CreateTable{kPrefix + "x", {}, 1},
         "invalid argument: invalid table name " + kPrefix + "x"},
        {"create: live name", CreateTable{"t", {}, 1}, "invalid argument: table t already exists or is being built"},
        {"create: intended name", CreateTable{"soon", {}, 1},
         "invalid argument: table soon already exists or is being built"},
        {"create: schema", CreateTable{"n", two_keys, 1},
         validator_says([&] { return validate_schema_columns(two_keys); })},
        {"create: a dropped table's name is free", CreateTable{"gone", {}, 1}, "ok"},
        {"create: the prefix short of one byte", CreateTable{kPrefix.substr(0, 22), {}, 1}, "ok"},
        {"drop: not live", DropTable{"gone", 9}, "not found: table gone not found"},
        {"drop: still named", DropTable{"t", 9}, "invalid argument: table t is still referenced by materialized view counts"},
        {"rename: to itself", RenameTable{"nope", "nope", 9}, "ok"},
        {"rename: empty", RenameTable{"t", "", 9}, "invalid argument: invalid table rename identity"},
        {"rename: from the prefix", RenameTable{kPrefix + "b1", "z", 9},
         "invalid argument: invalid table rename identity"},
        {"rename: to the prefix", RenameTable{"t", kPrefix + "z", 9},
         "invalid argument: invalid table rename identity"},
        {"rename: missing", RenameTable{"nope", "z", 9}, "not found: table nope not found"},
        {"rename: onto an intended name", RenameTable{"t", "soon", 9},
         "invalid argument: a table named soon already exists"},
        {"rename: onto a live name", RenameTable{"t", "full", 9},
         "invalid argument: a table named full already exists"},
        {"alter: missing table", AlterColumn{"nope", column(1, "k")}, "not found: table nope not found"},
        {"alter: missing column", AlterColumn{"t", column(7, "k")}, "column not found: column id 7 on t"},
        {"alter: sequence exhausted", AlterColumn{"full", column(1, "k")}, "schema error: schema id space exhausted"},
        {"add column: name", AddColumn{"t", column(9, "v")}, "invalid argument: column v already exists on t"},
        {"add column: id", AddColumn{"t", column(2, "w")}, "invalid argument: column id 2 already used on t"},
        {"add column: schema", AddColumn{"t", column(9, "w", true)},
         "schema error: schema may contain at most one primary key column"},
        {"drop column: missing", DropColumn{"t", "zz"}, "column not found: column zz on t"},
        {"add index: name", AddIndex{"t", index("ix", 2)}, "invalid argument: index ix already exists on t"},
        {"add index: options", AddIndex{"t", wrong_options},
         validator_says([&] { return validate_index_options(wrong_options); })},
        {"add index: sequence before columns", AddIndex{"full", index("new", 99)},
         "schema error: schema id space exhausted"},
        {"add index: columns", AddIndex{"t", index("new", 99)},
         "schema error: index 'new' references unknown column 99"},
        {"remove index: missing", RemoveIndex{"t", "nope"}, "not found: index nope does not exist on t"},
        {"replace index: stale sequence first", ReplaceIndex{"t", 4, "nope", index("ix", 2)},
         "transaction conflict: index replace on t: expected schema sequence 4, found 5"},
        {"replace index: missing", ReplaceIndex{"t", 5, "nope", index("ix", 2)},
         "not found: index nope does not exist on t"},
        {"replace index: name taken", ReplaceIndex{"t", 5, "ix", index("iy", 2)},
         "invalid argument: index iy already exists on t"},
        {"replace index: same name passes, columns fail", ReplaceIndex{"t", 5, "ix", index("ix", 99)},
         "schema error: index 'ix' references unknown column 99"},
        {"trigger: unknown table", CreateTrigger{trigger_on("n", "nope")},
         "invalid argument: trigger n references unknown target table nope"},
        {"trigger: a view is not looked up", CreateTrigger{trigger_on("n", "nope", TriggerTargetKind::View)}, "ok"},
        {"trigger: exists", CreateTrigger{trigger_on("trg", "t")},
         "trigger validation failed: trigger trg already exists"},
        {"replace trigger: need not exist", ReplaceTrigger{trigger_on("fresh", "t")}, "ok"},
        {"replace trigger: unknown table", ReplaceTrigger{trigger_on("trg", "nope")},
         "invalid argument: trigger trg references unknown target table nope"},
        {"drop trigger", DropTrigger{"nope"}, "not found: trigger nope not found"},
        {"procedure: unknown table", CreateProcedure{procedure_on("q", "nope", ProcedureStepKind::Put)},
         "invalid argument: procedure q references unknown table nope"},
        {"procedure: SQL steps name no table", CreateProcedure{procedure_on("q", "", ProcedureStepKind::SqlQuery)},
         "ok"},
        {"procedure: exists", CreateProcedure{procedure_on("p", "t", ProcedureStepKind::Put)},
         "invalid argument: procedure p already exists"},
        {"replace procedure: unknown table", ReplaceProcedure{procedure_on("p", "nope", ProcedureStepKind::Put)},
         "invalid argument: procedure p references unknown table nope"},
        {"drop procedure", DropProcedure{"nope"}, "not found: procedure nope not found"},
        {"view: blank query", CreateMaterializedView{{"t", " \t\u3000", 1, {}}},
         "invalid argument: materialized view name and query must not be empty"},
        {"view: empty name", CreateMaterializedView{{"", "q", 1, {}}},
         "invalid argument: materialized view name and query must not be empty"},
        {"view: no table", CreateMaterializedView{{"nope", "q", 1, {}}},
         "not found: materialized view table nope not found"},
        {"drop view", DropMaterializedView{"nope"}, "not found: materialized view nope not found"},
        {"refresh: missing", RefreshMaterializedView{"nope", 5, {}}, "not found: materialized view nope not found"},
        {"refresh: checkpoint without a plan", RefreshMaterializedView{"t", 5, "5:1"},
         "invalid argument: materialized view t has no incremental plan"},
        {"group: empty name", SetResourceGroup{ResourceGroup{""}},
         "invalid argument: resource group name must not be empty"},
        {"remove group", RemoveResourceGroup{"nope"}, "not found: resource group nope not found"},
        {"submit job: id taken", SubmitJob{JobDefinition{3}}, "invalid argument: job id 3 already exists"},
        {"job state: missing", SetJobState{99, JobState::Running, 5}, "not found: job id 99 not found"},
        {"job state: terminal", SetJobState{3, JobState::Running, 5},
         "invalid argument: job id 3 is in terminal state Failed"},
        {"job state: paused may move", SetJobState{4, JobState::Paused, 5}, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(catalog, c.command), c.outcome) << c.name;
    }
    // The record's own validators run first and pass their errors up.
    EXPECT_EQ(outcome(catalog, CreateTrigger{trigger_on("n", "nope")}, unavailable_record_checks()),
              "stored trigger validation not available");
    EXPECT_EQ(outcome(catalog, ReplaceProcedure{procedure_on("p", "nope", ProcedureStepKind::Put)},
                      unavailable_record_checks()),
              "stored procedure validation not available");
}

// Indexes go with a dropped column; every other object naming it refuses
// the drop in turn, naming itself, and once none is left the drop goes
// through to a catalog the next open accepts.
TEST(CatalogCommandValidation, DropColumnIsRefusedWhileAnotherObjectNamesTheColumn) {
    using Edit = void (*)(Catalog&);
    const auto parent = [](Catalog& c) -> Schema& { return c.tables[0].schema; };
    Catalog catalog = catalog_with_dependents();
    parent(catalog).indexes.push_back(index("on_k", 1));
    catalog.security.policies[0].using_ = SecurityExpr::column_eq_current_user(1);
    ProcedureStep by_key;
    by_key.kind = ProcedureStepKind::DeleteByPk;
    by_key.table = "parent";
    catalog.procedures[0].procedure.body.steps.push_back(by_key);
    ASSERT_EQ(outcome(catalog, DropColumn{"parent", "nope"}), "column not found: column nope on parent");

    Schema without_v = parent(catalog);
    without_v.columns.erase(without_v.columns.begin() + 1);
    const struct {
        const char* column;
        std::string referrer;
        Edit remove;
    } steps[] = {
        {"v", validator_says([&] { return validate_table_constraints(without_v); }),
         [](Catalog& c) { c.tables[0].schema.constraints.foreign_keys.clear(); }},
        {"v", "column mask hide", [](Catalog& c) { c.security.masks.clear(); }},
        {"v", "role r", [](Catalog& c) { c.roles[0].permissions.erase(c.roles[0].permissions.begin() + 1); }},
        {"k", "foreign key fk_parent of table child",
         [](Catalog& c) { c.tables[1].schema.constraints.foreign_keys.clear(); }},
        {"k", "row policy own", [](Catalog& c) { c.security.policies[0].using_.reset(); }},
        {"k", "materialized view counts", [](Catalog& c) { c.materialized_views[0].incremental.reset(); }},
        {"k", "procedure p", [](Catalog& c) { c.procedures[0].procedure.body.steps.pop_back(); }},
    };
    for (const auto& step : steps) {
        const std::string expected = step.referrer.starts_with("schema error")
                                         ? step.referrer
                                         : fmt::format("invalid argument: column {} on parent is still referenced by {}",
                                                       step.column, step.referrer);
        EXPECT_EQ(outcome(catalog, DropColumn{"parent", step.column}), expected);
        step.remove(catalog);
    }
    for (const char* name : {"v", "k"}) {
        auto change = apply_catalog_command(catalog, DropColumn{"parent", name}, kAcceptAll);
        ASSERT_TRUE(change) << change.error().message();
        ASSERT_TRUE(apply_catalog_delta(*change, catalog, kAcceptAll));
    }
    EXPECT_TRUE(parent(catalog).columns.empty());
    EXPECT_TRUE(parent(catalog).indexes.empty());
    auto valid = validate_catalog(catalog, kAcceptAll);
    EXPECT_TRUE(valid) << valid.error().message();
}

// A table is not created, nor a column changed, into a catalog the next
// open would refuse.
TEST(CatalogCommandValidation, CreateAndAlterLeaveNoBrokenReference) {
    Catalog catalog = catalog_with_dependents();
    Schema bad_unique = catalog_table_schema(1);
    bad_unique.constraints.uniques.push_back(UniqueConstraint{1, "u", {99}});
    Schema keyed_to = catalog_table_schema(1);
    keyed_to.constraints.foreign_keys.push_back(ForeignKey{1, "fk", {2}, "nope", {1}});
    EXPECT_EQ(outcome(catalog, CreateTable{"n", bad_unique, 1}),
              validator_says([&] { return validate_table_constraints(bad_unique); }));
    EXPECT_EQ(outcome(catalog, CreateTable{"n", keyed_to, 1}),
              "schema error: foreign key fk references unknown live table nope");
    for (const char* target : {"n", "parent"}) {
        keyed_to.constraints.foreign_keys[0].ref_table = target;
        EXPECT_EQ(outcome(catalog, CreateTable{"n", keyed_to, 1}), "ok") << target;
    }

    Schema& parent = catalog.tables[0].schema;
    parent.columns.push_back(catalog_column(3, "name", TypeId(TypeKind::Bytes)));
    catalog.security.masks.push_back(ColumnMask{"m", "parent", 3, MaskStrategy{MaskStrategyKind::Sha256, ""}, {}});
    const auto renamed = [](const ColumnDef& column, std::string name) {
        ColumnDef out = column;
        out.name = std::move(name);
        return out;
    };
    const auto retyped = [](const ColumnDef& column, TypeKind kind) {
        ColumnDef out = column;
        out.ty = TypeId(kind);
        return out;
    };
    const ColumnDef k = parent.columns[0];
    const ColumnDef v = parent.columns[1];
    const ColumnDef name = parent.columns[2];
    const std::string prefix = "invalid argument: column ";
    EXPECT_EQ(outcome(catalog, AlterColumn{"parent", renamed(v, "v2")}),
              prefix + "v on parent is still referenced by role r");
    EXPECT_EQ(outcome(catalog, AlterColumn{"parent", retyped(v, TypeKind::Int32)}),
              prefix + "v on parent is still referenced by foreign key fk_self");
    EXPECT_EQ(outcome(catalog, AlterColumn{"parent", retyped(k, TypeKind::Int32)}),
              prefix + "k on parent is still referenced by foreign key fk_self of table parent");
    catalog.tables[0].schema.constraints.foreign_keys.clear();
    EXPECT_EQ(outcome(catalog, AlterColumn{"parent", retyped(k, TypeKind::Int32)}),
              prefix + "k on parent is still referenced by foreign key fk_parent of table child");
    EXPECT_EQ(outcome(catalog, AlterColumn{"parent", retyped(name, TypeKind::Int64)}),
              prefix + "name on parent is still referenced by column mask m");
    // A rename no permission names, and a type the mask still masks, pass.
    EXPECT_EQ(outcome(catalog, AlterColumn{"parent", renamed(name, "nm")}), "ok");
    EXPECT_EQ(outcome(catalog, AlterColumn{"parent", renamed(k, "key")}), "ok");
}

template <class Delta>
Delta delta_of(const Catalog& catalog, const CatalogCommand& command) {
    auto change = apply_catalog_command(catalog, command, kAcceptAll);
    EXPECT_TRUE(change) << change.error().message();
    EXPECT_TRUE(std::holds_alternative<Delta>(*change)) << catalog_command_name(command);
    return std::holds_alternative<Delta>(*change) ? std::get<Delta>(*change) : Delta{};
}

TEST(CatalogCommandValidation, SchemaResults) {
    const Catalog catalog = validation_catalog();
    const Schema& schema = catalog.tables[0].schema;

    const auto created = delta_of<delta::TableCreated>(catalog, CreateTable{"gone", schema, 7});
    EXPECT_EQ(created.entry, (CatalogEntry{5, "gone", schema, LiveTable{}, 7}));
    EXPECT_EQ(delta_of<delta::TableDropped>(catalog, DropTable{"full", 9}), (delta::TableDropped{4, "full", 9}));
    EXPECT_EQ(delta_of<delta::TableRenamed>(catalog, RenameTable{"t", "gone", 9}),
              (delta::TableRenamed{1, "t", "gone", 9}));
    (void)delta_of<delta::NoOp>(catalog, RenameTable{"t", "t", 9});

    ColumnDef altered = column(2, "v2");
    Schema expected = schema;
    expected.columns[1] = altered;
    expected.schema_id = 6;
    EXPECT_EQ(delta_of<delta::SchemaReplaced>(catalog, AlterColumn{"t", altered}), (delta::SchemaReplaced{1, expected}));

    // Adding a column keeps the sequence; adding an index raises it.
    const auto added = delta_of<delta::SchemaReplaced>(catalog, AddColumn{"t", column(9, "w")});
    EXPECT_EQ(added.schema.schema_id, 5u);
    EXPECT_EQ(added.schema.columns.back(), column(9, "w"));
    const auto indexed = delta_of<delta::SchemaReplaced>(catalog, AddIndex{"t", index("iz", 3)});
    EXPECT_EQ(indexed.schema.schema_id, 6u);
    EXPECT_EQ(indexed.schema.indexes.back(), index("iz", 3));

    // A dropped column takes its indexes with it.
    const auto dropped = delta_of<delta::SchemaReplaced>(catalog, DropColumn{"t", "v"});
    EXPECT_EQ(dropped.schema.columns.size(), 2u);
    EXPECT_EQ(dropped.schema.indexes, std::vector{index("iy", 1)});
    EXPECT_EQ(dropped.schema.schema_id, 5u);

    const auto removed = delta_of<delta::SchemaReplaced>(catalog, RemoveIndex{"t", "ix"});
    EXPECT_EQ(removed.schema.indexes, std::vector{index("iy", 1)});
    EXPECT_EQ(removed.schema.schema_id, 6u);

    // The replacement takes the old index's place.
    const auto replaced = delta_of<delta::SchemaReplaced>(catalog, ReplaceIndex{"t", 5, "ix", index("iw", 3)});
    EXPECT_EQ(replaced.schema.indexes, (std::vector{index("iw", 3), index("iy", 1)}));
    EXPECT_EQ(replaced.schema.schema_id, 6u);
}

TEST(CatalogCommandValidation, RoutineViewGroupAndJobResults) {
    const Catalog catalog = validation_catalog();
    const StoredTrigger trigger = trigger_on("fresh", "t");
    EXPECT_EQ(delta_of<delta::TriggerUpserted>(catalog, CreateTrigger{trigger}).trigger, trigger);
    EXPECT_EQ(delta_of<delta::TriggerRemoved>(catalog, DropTrigger{"trg"}).name, "trg");
    EXPECT_EQ(delta_of<delta::ProcedureRemoved>(catalog, DropProcedure{"p"}).name, "p");
    const MaterializedViewEntry view{"t", "SELECT 2", 4, {}};
    EXPECT_EQ(delta_of<delta::MaterializedViewUpserted>(catalog, CreateMaterializedView{view}).view, view);

    MaterializedViewEntry refreshed = catalog.materialized_views[1];
    refreshed.last_refresh_epoch = 8;
    refreshed.incremental->checkpoint_event_id = "8:2";
    EXPECT_EQ(delta_of<delta::MaterializedViewUpserted>(catalog, RefreshMaterializedView{"counts", 8, "8:2"}).view,
              refreshed);
    refreshed = catalog.materialized_views[0];
    refreshed.last_refresh_epoch = 8;
    EXPECT_EQ(delta_of<delta::MaterializedViewUpserted>(catalog, RefreshMaterializedView{"t", 8, {}}).view, refreshed);

    EXPECT_EQ(delta_of<delta::ResourceGroupRemoved>(catalog, RemoveResourceGroup{"batch"}).name, "batch");
    const JobDefinition job{9, JobKind::KeyRotation, JobState::Pending, std::nullopt, 1, 1};
    EXPECT_EQ(delta_of<delta::JobUpserted>(catalog, SubmitJob{job}).job, job);
    // Any state may follow a state that is not terminal, the same one too.
    EXPECT_EQ(delta_of<delta::JobUpserted>(catalog, SetJobState{4, JobState::Paused, 7}).job,
              (JobDefinition{4, JobKind::IndexBuild, JobState::Paused, "t", 1, 7}));
}

}  // namespace
}  // namespace rerazuder::core
