#include "core/src/catalog/column_references.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/src/catalog/trigger_program_validation.h"
#include "core/src/schema/constraint_validation.h"
#include "core/src/security/security_validation.h"

namespace rerazuder::core {

namespace {

template <class List, class Value>
bool holds(const List& list, const Value& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool view_uses(const MaterializedViewEntry& view, std::string_view table, uint16_t id) {
    if (!view.incremental) return false;
    const IncrementalAggregateView& plan = *view.incremental;
    if (plan.source_table == table) {
        if (plan.group_column == id) return true;
        for (const IncrementalAggregateOutput& output : plan.outputs) {
            const auto* sum = std::get_if<SumAggregate>(&output.kind);
            if (sum != nullptr && sum->source_column == id) return true;
        }
    }
    if (view.name == table) {
        if (plan.group_output_column == id || plan.count_output_column == id) return true;
        for (const IncrementalAggregateOutput& output : plan.outputs) {
            if (output.output_column == id) return true;
        }
    }
    return false;
}

bool step_uses(const ProcedureStep& step, uint16_t id, bool primary_key) {
    for (const ProcedureCondition& condition : step.conditions) {
        if (condition.kind == ProcedureConditionKind::Pk ? primary_key : condition.column_id == id) return true;
    }
    if (step.projection && holds(*step.projection, id)) return true;
    const auto names = [&](const ProcedureCell& cell) { return cell.column_id == id; };
    if (std::any_of(step.cells.begin(), step.cells.end(), names)) return true;
    if (step.update_cells && std::any_of(step.update_cells->begin(), step.update_cells->end(), names)) return true;
    return primary_key && step.kind == ProcedureStepKind::DeleteByPk;
}

Result<void> still_referenced(const ColumnDef& column, const CatalogEntry& table, std::string referrer) {
    return fail(Error::invalid_argument(
        fmt::format("column {} on {} is still referenced by {}", column.name, table.name, referrer)));
}

}  // namespace

Result<void> check_column_unreferenced(const Catalog& catalog, const CatalogEntry& table, const ColumnDef& column,
                                       const Schema& reduced) {
    if (auto ok = validate_table_constraints(reduced); !ok) return ok;
    const auto referenced = [&](std::string referrer) { return still_referenced(column, table, referrer); };
    const uint16_t id = column.id;
    for (const CatalogEntry& other : catalog.tables) {
        if (other.table_id == table.table_id || other.is_dropped()) continue;
        for (const ForeignKey& key : other.schema.constraints.foreign_keys) {
            if (key.ref_table == table.name && holds(key.ref_columns, id)) {
                return referenced(fmt::format("foreign key {} of table {}", key.name, other.name));
            }
        }
    }
    for (const ColumnMask& mask : catalog.security.masks) {
        if (mask.table == table.name && mask.column == id) return referenced(fmt::format("column mask {}", mask.name));
    }
    for (const RowPolicy& policy : catalog.security.policies) {
        if (policy.table != table.name) continue;
        for (const auto* condition : {&policy.using_, &policy.with_check}) {
            if (*condition && !check_security_expr_columns(**condition, reduced)) {
                return referenced(fmt::format("row policy {}", policy.name));
            }
        }
    }
    for (const MaterializedViewEntry& view : catalog.materialized_views) {
        if (view_uses(view, table.name, id)) return referenced(fmt::format("materialized view {}", view.name));
    }
    const bool primary_key = column.flags.primary_key();
    for (const ProcedureEntry& entry : catalog.procedures) {
        for (const ProcedureStep& step : entry.procedure.body.steps) {
            if (step.kind != ProcedureStepKind::SqlQuery && step.table == table.name &&
                step_uses(step, id, primary_key)) {
                return referenced(fmt::format("procedure {}", entry.procedure.name));
            }
        }
    }
    for (const TriggerEntry& entry : catalog.triggers) {
        if (trigger_names_column(entry.trigger, table.name, column)) {
            return referenced(fmt::format("trigger {}", entry.trigger.name));
        }
    }
    for (const RoleEntry& role : catalog.roles) {
        for (const Permission& permission : role.permissions) {
            if (permission.is_column_kind() && permission.table() == table.name &&
                holds(permission.columns(), column.name)) {
                return referenced(fmt::format("role {}", role.name));
            }
        }
    }
    return {};
}

Result<void> check_column_change(const Catalog& catalog, const CatalogEntry& table, const ColumnDef& before,
                                 const ColumnDef& after) {
    const auto referenced = [&](std::string referrer) { return still_referenced(before, table, referrer); };
    if (before.name != after.name) {
        for (const RoleEntry& role : catalog.roles) {
            for (const Permission& permission : role.permissions) {
                if (permission.is_column_kind() && permission.table() == table.name &&
                    holds(permission.columns(), before.name)) {
                    return referenced(fmt::format("role {}", role.name));
                }
            }
        }
    }
    if (before.ty == after.ty) return {};
    for (const ForeignKey& key : table.schema.constraints.foreign_keys) {
        if (holds(key.columns, before.id)) return referenced(fmt::format("foreign key {}", key.name));
    }
    for (const CatalogEntry& other : catalog.tables) {
        if (other.is_dropped()) continue;
        for (const ForeignKey& key : other.schema.constraints.foreign_keys) {
            if (key.ref_table == table.name && holds(key.ref_columns, before.id)) {
                return referenced(fmt::format("foreign key {} of table {}", key.name, other.name));
            }
        }
    }
    for (const ColumnMask& mask : catalog.security.masks) {
        const TypeKind kind = after.ty.kind();
        if (mask.table == table.name && mask.column == before.id && mask.strategy.kind != MaskStrategyKind::Null &&
            kind != TypeKind::Bytes && kind != TypeKind::Enum) {
            return referenced(fmt::format("column mask {}", mask.name));
        }
    }
    return {};
}

}  // namespace rerazuder::core
