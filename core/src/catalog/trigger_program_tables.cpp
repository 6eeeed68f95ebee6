#include "core/src/catalog/trigger_program_tables.h"

namespace rerazuder::core {

bool program_names_table(const std::vector<TriggerStep>& steps, std::string_view table) {
    for (const TriggerStep& step : steps) {
        if (trigger_step_names_table(step.kind) && step.table == table) return true;
        if (program_names_table(step.steps, table)) return true;
    }
    return false;
}

bool rename_program_table(std::vector<TriggerStep>& steps, std::string_view old_name, std::string_view new_name) {
    bool changed = false;
    for (TriggerStep& step : steps) {
        if (trigger_step_names_table(step.kind) && step.table == old_name) {
            step.table = std::string(new_name);
            changed = true;
        }
        changed = rename_program_table(step.steps, old_name, new_name) || changed;
    }
    return changed;
}

}  // namespace rerazuder::core
