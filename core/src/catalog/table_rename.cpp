#include "core/src/catalog/table_rename.h"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/trigger_program_validation.h"
#include "core/src/routines/routine_checksum.h"
#include "core/src/schema/schema_validation.h"
#include "core/src/security/permission_column_rename.h"

namespace rerazuder::core {

namespace {
Result<StoredTrigger> retarget_trigger(const StoredTrigger& trigger, std::string_view old_name,
                                       std::string_view new_name, uint64_t at_epoch, const CatalogRecordChecks& checks);
uint64_t next_routine_version(uint64_t version) {
    return version == std::numeric_limits<uint64_t>::max() ? version : version + 1;
}

Permission on_table(const Permission& permission, std::string table) {
    switch (permission.kind()) {
        case PermissionKind::Select: return Permission::select(std::move(table));
        case PermissionKind::Insert: return Permission::insert(std::move(table));
        case PermissionKind::Update: return Permission::update(std::move(table));
        case PermissionKind::Delete: return Permission::delete_rows(std::move(table));
        case PermissionKind::SelectColumns: return Permission::select_columns(std::move(table), permission.columns());
        case PermissionKind::InsertColumns: return Permission::insert_columns(std::move(table), permission.columns());
        case PermissionKind::UpdateColumns: return Permission::update_columns(std::move(table), permission.columns());
        case PermissionKind::All:
        case PermissionKind::Ddl:
        case PermissionKind::Admin:
            break;
    }
    return permission;
}

void rename_in(std::string& name, std::string_view old_name, std::string_view new_name) {
    if (name == old_name) name = std::string(new_name);
}

Result<void> rename_in_triggers(Catalog& catalog, std::string_view old_name, std::string_view new_name,
                                uint64_t at_epoch, const CatalogRecordChecks& checks) {
    for (TriggerEntry& entry : catalog.triggers) {
        const StoredTrigger& trigger = entry.trigger;
        const bool targeted = trigger.target.kind == TriggerTargetKind::Table && trigger.target.name == old_name;
        if (!targeted && !program_names_table(trigger.program.steps, old_name)) continue;
        auto retargeted = retarget_trigger(trigger, old_name, new_name, at_epoch, checks);
        if (!retargeted) return fail(std::move(retargeted.error()));
        entry.trigger = std::move(*retargeted);
    }
    return {};
}

Result<void> rename_in_procedures(Catalog& catalog, std::string_view old_name, std::string_view new_name,
                                  uint64_t at_epoch) {
    for (ProcedureEntry& entry : catalog.procedures) {
        StoredProcedure& procedure = entry.procedure;
        bool changed = false;
        for (ProcedureStep& step : procedure.body.steps) {
            if (step.kind != ProcedureStepKind::SqlQuery && step.table == old_name) {
                step.table = std::string(new_name);
                changed = true;
            }
        }
        if (!changed) continue;
        procedure.version = next_routine_version(procedure.version);
        procedure.updated_epoch = at_epoch;
        auto checksum = procedure_checksum(procedure);
        if (!checksum) return fail(std::move(checksum.error()));
        procedure.checksum = std::move(*checksum);
    }
    return {};
}

// A copy of `trigger` whose table target and program steps naming the table
// `old_name` name `new_name`, its version one higher (it stays at 2^64 - 1),
// `updated_epoch` = `at_epoch`, its checksum recomputed; validated again
// through `checks`, whose error is returned.
Result<StoredTrigger> retarget_trigger(const StoredTrigger& trigger, std::string_view old_name,
                                       std::string_view new_name, uint64_t at_epoch,
                                       const CatalogRecordChecks& checks) {
    StoredTrigger out = trigger;
    if (out.target.kind == TriggerTargetKind::Table) rename_in(out.target.name, old_name, new_name);
    (void)rename_program_table(out.program.steps, old_name, new_name);
    out.version = next_routine_version(out.version);
    out.updated_epoch = at_epoch;
    auto checksum = trigger_checksum(out);
    if (!checksum) return fail(std::move(checksum.error()));
    out.checksum = std::move(*checksum);
    RZ_TRY_VOID(checks.validate_trigger(out));
    return out;
}

}  // namespace

Result<void> rename_table_references(Catalog& catalog, std::string_view old_name, std::string_view new_name,
                                     uint64_t at_epoch, const CatalogRecordChecks& checks) {
    if (auto ok = rename_in_triggers(catalog, old_name, new_name, at_epoch, checks); !ok) return ok;
    for (MaterializedViewEntry& view : catalog.materialized_views) {
        if (view.name == old_name) {
            view.name = std::string(new_name);
            break;
        }
    }
    for (std::string& table : catalog.security.rls_tables) rename_in(table, old_name, new_name);
    for (RowPolicy& policy : catalog.security.policies) rename_in(policy.table, old_name, new_name);
    for (ColumnMask& mask : catalog.security.masks) rename_in(mask.table, old_name, new_name);
    for (RoleEntry& role : catalog.roles) {
        for (Permission& permission : role.permissions) {
            if (permission.table() == old_name) permission = on_table(permission, std::string(new_name));
        }
    }
    // A schema whose foreign key follows the rename is a new schema: its id
    // moves so the table's schema file and manifest are published with it.
    for (CatalogEntry& entry : catalog.tables) {
        if (entry.is_dropped()) continue;
        bool changed = false;
        for (ForeignKey& key : entry.schema.constraints.foreign_keys) {
            if (key.ref_table != old_name) continue;
            key.ref_table = std::string(new_name);
            changed = true;
        }
        if (!changed) continue;
        if (entry.schema.schema_id == std::numeric_limits<uint64_t>::max()) return fail(schema_id_exhausted());
        ++entry.schema.schema_id;
    }
    for (MaterializedViewEntry& view : catalog.materialized_views) {
        if (view.incremental) rename_in(view.incremental->source_table, old_name, new_name);
    }
    return rename_in_procedures(catalog, old_name, new_name, at_epoch);
}

CatalogEntry* table_entry_with_id(Catalog& catalog, uint64_t table_id) {
    auto found = std::find_if(catalog.tables.begin(), catalog.tables.end(),
                              [&](const CatalogEntry& entry) { return entry.table_id == table_id; });
    return found == catalog.tables.end() ? nullptr : &*found;
}

Result<CatalogEntry*> existing_table_entry(Catalog& catalog, uint64_t table_id) {
    CatalogEntry* entry = table_entry_with_id(catalog, table_id);
    if (entry == nullptr) return fail(Error::not_found(fmt::format("table id {} not found", table_id)));
    return entry;
}

Result<bool> apply_table_replacement(Catalog& catalog, uint64_t table_id, uint64_t replaced_table_id,
                                     const std::string& new_name, uint64_t epoch) {
    const CatalogEntry* building = table_entry_with_id(catalog, table_id);
    const CatalogEntry* replaced = table_entry_with_id(catalog, replaced_table_id);
    if (building != nullptr && building->is_live() && building->name == new_name && replaced != nullptr &&
        replaced->is_dropped()) {
        return false;
    }
    auto entry = existing_table_entry(catalog, table_id);
    if (!entry) return fail(std::move(entry.error()));
    const Schema schema = (*entry)->schema;
    auto old_entry = existing_table_entry(catalog, replaced_table_id);
    if (!old_entry) return fail(std::move(old_entry.error()));
    (*old_entry)->state = DroppedTable{epoch};
    (*entry)->name = new_name;
    (*entry)->state = LiveTable{};

    for (RoleEntry& role : catalog.roles) {
        std::erase_if(role.permissions,
                      [&](Permission& permission) { return !prune_column_grants(permission, new_name, schema.columns); });
    }
    for (MaterializedViewEntry& view : catalog.materialized_views) {
        if (view.incremental && view.incremental->source_table == new_name &&
            view.incremental->source_table_id == replaced_table_id) {
            view.incremental->source_table_id = table_id;
        }
    }
    RZ_TRY_VOID(raise_security_version(catalog));
    return true;
}

}  // namespace rerazuder::core
