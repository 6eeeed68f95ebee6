#include "core/src/catalog/table_dependents.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/src/catalog/trigger_program_validation.h"

namespace rerazuder::core {

namespace {
void remove_table_column_masks(Catalog& catalog, std::string_view table);
template <class List, class Pred>
void remove_all(List& list, Pred pred) {
    list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

bool targets_table(const StoredTrigger& trigger, std::string_view name) {
    return trigger.target.kind == TriggerTargetKind::Table && trigger.target.name == name;
}

Result<void> referenced(std::string_view name, std::string referrer) {
    return fail(Error::invalid_argument(fmt::format("table {} is still referenced by {}", name, referrer)));
}

}  // namespace

void remove_table_dependents(Catalog& catalog, std::string_view name) {
    remove_all(catalog.triggers, [&](const TriggerEntry& entry) { return targets_table(entry.trigger, name); });
    remove_materialized_views_named(catalog, name);
    remove_all(catalog.security.rls_tables, [&](const std::string& table) { return table == name; });
    remove_all(catalog.security.policies, [&](const RowPolicy& policy) { return policy.table == name; });
    remove_table_column_masks(catalog, name);
    for (RoleEntry& role : catalog.roles) {
        remove_all(role.permissions, [&](const Permission& permission) {
            return (permission.is_table_kind() || permission.is_column_kind()) && permission.table() == name;
        });
    }
}

bool set_materialized_view(Catalog& catalog, MaterializedViewEntry view) {
    auto& views = catalog.materialized_views;
    auto same = std::find_if(views.begin(), views.end(),
                             [&](const MaterializedViewEntry& existing) { return existing.name == view.name; });
    if (same == views.end()) {
        views.push_back(std::move(view));
        return true;
    }
    if (*same == view) return false;
    *same = std::move(view);
    return true;
}

void remove_materialized_views_named(Catalog& catalog, std::string_view name) {
    remove_all(catalog.materialized_views, [&](const MaterializedViewEntry& view) { return view.name == name; });
}

namespace {

void remove_table_column_masks(Catalog& catalog, std::string_view table) {
    remove_all(catalog.security.masks, [&](const ColumnMask& mask) { return mask.table == table; });
}

}  // namespace

Result<void> check_table_unreferenced(const Catalog& catalog, uint64_t table_id, std::string_view name) {
    for (const CatalogEntry& entry : catalog.tables) {
        if (entry.table_id == table_id || entry.is_dropped()) continue;
        for (const ForeignKey& key : entry.schema.constraints.foreign_keys) {
            if (key.ref_table == name) {
                return referenced(name, fmt::format("foreign key {} of table {}", key.name, entry.name));
            }
        }
    }
    for (const MaterializedViewEntry& view : catalog.materialized_views) {
        if (view.name != name && view.incremental && view.incremental->source_table == name) {
            return referenced(name, fmt::format("materialized view {}", view.name));
        }
    }
    for (const ProcedureEntry& entry : catalog.procedures) {
        for (const ProcedureStep& step : entry.procedure.body.steps) {
            if (step.kind != ProcedureStepKind::SqlQuery && step.table == name) {
                return referenced(name, fmt::format("procedure {}", entry.procedure.name));
            }
        }
    }
    for (const TriggerEntry& entry : catalog.triggers) {
        if (!targets_table(entry.trigger, name) && program_names_table(entry.trigger.program.steps, name)) {
            return referenced(name, fmt::format("trigger {}", entry.trigger.name));
        }
    }
    return {};
}

namespace {

bool targets(const JobDefinition& job, std::string_view table) { return job.target && *job.target == table; }

}  // namespace

void retarget_job_definitions(Catalog& catalog, std::string_view old_name, std::string_view new_name) {
    if (old_name == new_name) return;
    for (JobDefinition& job : catalog.job_definitions) {
        if (targets(job, old_name)) job.target = std::string(new_name);
    }
}

void end_job_definitions_of_dropped_table(Catalog& catalog, std::string_view name, std::uint64_t epoch) {
    for (JobDefinition& job : catalog.job_definitions) {
        if (!targets(job, name) || job_state_is_terminal(job.state)) continue;
        job.state = JobState::Failed;
        job.updated_epoch = epoch;
    }
}

}  // namespace rerazuder::core
