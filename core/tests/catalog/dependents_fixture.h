#pragma once

// A small catalog in which one table, "parent", is named by every kind of
// object that can name a table, and routine checks that accept everything.

#include <string>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core::catalog_testing {

// Stands in for the routine and external-table validators built elsewhere.
class AcceptAllRecordChecks final : public CatalogRecordChecks {
public:
    Result<void> validate_external_table(const ExternalTableEntry&) const override { return {}; }
    Result<void> validate_procedure(const StoredProcedure&) const override { return {}; }
    Result<void> validate_trigger(const StoredTrigger&) const override { return {}; }
    Result<void> check_trigger_against_catalog(const Catalog&, const StoredTrigger&) const override { return {}; }
};

inline const AcceptAllRecordChecks kAcceptAll;

inline StoredTrigger table_trigger(std::string name, std::string target, TriggerTiming timing,
                                   std::vector<TriggerStep> steps = {}) {
    StoredTrigger trigger;
    trigger.name = std::move(name);
    trigger.version = 1;
    trigger.target = TriggerTarget{TriggerTargetKind::Table, std::move(target)};
    trigger.timing = timing;
    trigger.program.steps = std::move(steps);
    trigger.enabled = true;
    trigger.created_epoch = 2;
    trigger.updated_epoch = 2;
    return trigger;
}

// Tables 1 "parent" (primary key k, a foreign key onto itself), 2 "child"
// (a foreign key onto parent), 3 "counts" (an incremental view over parent);
// procedure "p" deleting from parent; trigger "on_parent" on parent and
// "audit" on child inserting into parent; parent under row security with a
// policy and a mask; role "r" holding select, select_columns on parent and
// all.
inline Catalog catalog_with_dependents() {
    Catalog catalog;
    catalog.db_epoch = 10;
    catalog.next_table_id = 4;
    Schema keyed = catalog_table_schema(1);
    keyed.columns[0].flags.bits |= ColumnFlags::kPrimaryKey;
    ForeignKey self_key{1, "fk_self", {2}, "parent", {1}};
    Schema parent = keyed;
    parent.constraints.foreign_keys.push_back(self_key);
    Schema child = keyed;
    child.constraints.foreign_keys.push_back(ForeignKey{1, "fk_parent", {2}, "parent", {1}});
    catalog.tables.push_back(CatalogEntry{1, "parent", parent, LiveTable{}, 1});
    catalog.tables.push_back(CatalogEntry{2, "child", child, LiveTable{}, 1});
    catalog.tables.push_back(live_table(3, "counts"));
    catalog.materialized_views.push_back(incremental_view("counts", "parent", 1));

    StoredProcedure procedure;
    procedure.name = "p";
    procedure.version = 1;
    ProcedureStep step;
    step.kind = ProcedureStepKind::DeleteRows;
    step.id = "s";
    step.table = "parent";
    procedure.body.steps.push_back(step);
    procedure.created_epoch = 2;
    procedure.updated_epoch = 2;
    catalog.procedures.push_back({procedure});

    catalog.triggers.push_back({table_trigger("on_parent", "parent", TriggerTiming::Before)});
    catalog.triggers.push_back(
        {table_trigger("audit", "child", TriggerTiming::After, {TriggerStep::insert("parent", {})})});

    catalog.security.rls_tables = {"parent"};
    catalog.security.policies.push_back(RowPolicy{"own", "parent", PolicyCommand::All, {"r"}, true, {}, {}});
    catalog.security.masks.push_back(ColumnMask{"hide", "parent", 2, MaskStrategy{}, {}});
    catalog.roles.push_back(RoleEntry{
        "r", {Permission::select("parent"), Permission::select_columns("parent", {"v"}), Permission::all()}, 1});
    return catalog;
}

}  // namespace rerazuder::core::catalog_testing
