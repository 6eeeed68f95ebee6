#include "core/src/routines/stored_trigger_validation.h"

#include <algorithm>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace rerazuder::core {

namespace {

Error invalid(std::string text) { return Error::trigger_validation(std::move(text)); }

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

Result<void> check_name(std::string_view label, std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) {
        return fail(invalid(fmt::format("{} name {} must be non-empty ASCII alphanumeric, '_' or '-'", label, name)));
    }
    return {};
}

Result<void> check_view_target(const StoredTrigger& trigger) {
    if (auto ok = check_name("trigger view target", trigger.target.name); !ok) return ok;
    if (trigger.timing != TriggerTiming::InsteadOf) {
        return fail(invalid("views support INSTEAD OF triggers, not BEFORE/AFTER triggers"));
    }
    if (trigger.target_columns.empty()) return fail(invalid("view triggers require target_columns"));
    std::set<std::string_view> names;
    std::set<uint16_t> ids;
    for (const ColumnDef& column : trigger.target_columns) {
        if (auto ok = check_name("trigger target column", column.name); !ok) return ok;
        if (!names.insert(column.name).second) {
            return fail(invalid(fmt::format("duplicate trigger target column {}", column.name)));
        }
        if (!ids.insert(column.id).second) {
            return fail(invalid(fmt::format("duplicate trigger target column id {}", column.id)));
        }
    }
    return {};
}

Result<void> check_table_target(const StoredTrigger& trigger) {
    if (auto ok = check_name("trigger table target", trigger.target.name); !ok) return ok;
    if (trigger.timing == TriggerTiming::InsteadOf) return fail(invalid("INSTEAD OF triggers target views, not tables"));
    if (!trigger.target_columns.empty()) return fail(invalid("table triggers must not carry target_columns"));
    return {};
}

// Steps nested in a foreach are the trigger executor's to check as it runs them.
Result<void> check_step(const TriggerStep& step) {
    if (trigger_step_names_table(step.kind)) {
        if (auto ok = check_name("trigger step table", step.table); !ok) return ok;
    }
    std::set<uint16_t> ids;
    for (const TriggerCell& cell : step.cells) {
        if (!ids.insert(cell.column_id).second) {
            return fail(invalid(fmt::format("duplicate trigger cell column id {}", cell.column_id)));
        }
    }
    if (step.kind == TriggerStepKind::Foreach && step.id.empty()) return fail(invalid("foreach id must not be empty"));
    return {};
}

}  // namespace

Result<void> validate_stored_trigger(const StoredTrigger& trigger) {
    if (auto ok = check_name("trigger", trigger.name); !ok) return ok;
    auto target = trigger.target.kind == TriggerTargetKind::View ? check_view_target(trigger)
                                                                 : check_table_target(trigger);
    if (!target) return target;
    std::set<std::string_view> update_of;
    for (const std::string& column : trigger.update_of) {
        if (auto ok = check_name("trigger UPDATE OF column", column); !ok) return ok;
        if (!update_of.insert(column).second) {
            return fail(invalid(fmt::format("duplicate trigger UPDATE OF column {}", column)));
        }
    }
    for (const TriggerStep& step : trigger.program.steps) {
        if (auto ok = check_step(step); !ok) return ok;
    }
    return {};
}

}  // namespace rerazuder::core
