#include "core/src/catalog/trigger_program_validation.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/catalog/external_table_record.h"

namespace rerazuder::core {

namespace {

// A step's table: a live table's columns, or an external table's.
struct StepTable {
    std::vector<ColumnDef> columns;

    bool has_column(uint16_t id) const {
        return std::any_of(columns.begin(), columns.end(), [&](const ColumnDef& c) { return c.id == id; });
    }
    bool has_primary_key() const {
        return std::any_of(columns.begin(), columns.end(), [](const ColumnDef& c) { return c.flags.primary_key(); });
    }
};

using SelectScope = std::map<std::string, StepTable, std::less<>>;

class ProgramCheck {
public:
    ProgramCheck(const Catalog& catalog, const StoredTrigger& trigger, TriggerCheckWording wording)
        : catalog_(catalog), trigger_(trigger), wording_(wording) {}

    Result<void> run() {
        if (trigger_.target.kind == TriggerTargetKind::Table) {
            const CatalogEntry* table = find_live_table(catalog_.tables, trigger_.target.name);
            if (table == nullptr) {
                return own(catalog_wording()
                               ? fmt::format("trigger {} references unknown table {}", trigger_.name,
                                             trigger_.target.name)
                               : fmt::format("trigger {} references unknown target table {}", trigger_.name,
                                             trigger_.target.name));
            }
            target_ = table->schema.columns;
        } else {
            target_ = trigger_.target_columns;
        }
        for (const std::string& name : trigger_.update_of) {
            const bool known =
                std::any_of(target_.begin(), target_.end(), [&](const ColumnDef& c) { return c.name == name; });
            if (!known) {
                return own(catalog_wording()
                               ? fmt::format("trigger {} references unknown UPDATE OF column {}", trigger_.name, name)
                               : fmt::format("trigger {} UPDATE OF references unknown column {}", trigger_.name, name));
            }
        }
        if (trigger_.when) {
            if (auto ok = check_expr(*trigger_.when); !ok) return ok;
        }
        SelectScope scope;
        for (const TriggerStep& step : trigger_.program.steps) {
            if (step.kind == TriggerStepKind::SetNew && trigger_.timing != TriggerTiming::Before) {
                return own(catalog_wording() ? "SetNew is only valid in BEFORE triggers"
                                             : "SetNew trigger steps are only valid in BEFORE triggers");
            }
            if (auto ok = check_step(step, scope); !ok) return ok;
        }
        return {};
    }

private:
    bool catalog_wording() const { return wording_ == TriggerCheckWording::Catalog; }

    // The three refusals whose kind depends on the asker.
    Result<void> own(std::string text) const {
        if (catalog_wording()) return fail(Error::schema(std::move(text)));
        return fail(Error::invalid_argument(std::move(text)));
    }
    static Result<void> refused(std::string text) { return fail(Error::invalid_argument(std::move(text))); }

    bool target_has(uint16_t id) const {
        return std::any_of(target_.begin(), target_.end(), [&](const ColumnDef& c) { return c.id == id; });
    }

    Result<void> check_value(const TriggerValue& value) const {
        switch (value.kind) {
        case TriggerValueKind::Literal:
        case TriggerValueKind::SelectedColumn:
            return {};
        case TriggerValueKind::NewColumn:
            if (trigger_.event == TriggerEvent::Delete) return refused("DELETE triggers cannot reference NEW");
            break;
        case TriggerValueKind::OldColumn:
            if (trigger_.event == TriggerEvent::Insert) return refused("INSERT triggers cannot reference OLD");
            break;
        }
        if (!target_has(value.column_id)) return refused(fmt::format("unknown column id {}", value.column_id));
        return {};
    }

    Result<void> check_expr(const TriggerExpr& expr) const {
        switch (expr.kind) {
        case TriggerExprKind::Value:
        case TriggerExprKind::IsNull:
        case TriggerExprKind::IsNotNull:
            return check_value(expr.value);
        case TriggerExprKind::And:
        case TriggerExprKind::Or:
        case TriggerExprKind::Not:
            for (const TriggerExpr& operand : expr.operands) {
                if (auto ok = check_expr(operand); !ok) return ok;
            }
            return {};
        default:
            if (auto ok = check_value(expr.left); !ok) return ok;
            return check_value(expr.right);
        }
    }

    Result<StepTable> write_target(const std::string& name, std::string_view operation) const {
        if (const CatalogEntry* table = find_live_table(catalog_.tables, name)) return StepTable{table->schema.columns};
        if (const ExternalTableEntry* external = find_external_table(catalog_, name)) {
            const ModuleCapabilities caps = external_table_capabilities(*external);
            const bool allowed = operation == "insert" ? (caps.writable || caps.insert_only) : caps.writable;
            const std::string module = external_table_module(*external);
            if (!allowed) {
                return fail(Error::invalid_argument(
                    fmt::format("trigger {} references external table {}, but module {} is not writable for that "
                                "operation",
                                operation, name, module)));
            }
            if (!caps.transaction_safe) {
                return fail(Error::invalid_argument(fmt::format(
                    "trigger {} references external table {}, but module {} is not transaction-safe", operation, name,
                    module)));
            }
            return StepTable{external_table_columns(*external)};
        }
        return fail(Error::invalid_argument(fmt::format("trigger references unknown table {}", name)));
    }

    Result<StepTable> read_target(const std::string& name) const {
        if (const CatalogEntry* table = find_live_table(catalog_.tables, name)) return StepTable{table->schema.columns};
        if (const ExternalTableEntry* external = find_external_table(catalog_, name)) {
            if (!external_table_capabilities(*external).trigger_safe) {
                return fail(Error::invalid_argument(fmt::format("trigger reads external table {}, but module {} is not "
                                                                "trigger-safe",
                                                                name, external_table_module(*external))));
            }
            return StepTable{external_table_columns(*external)};
        }
        return fail(Error::invalid_argument(fmt::format("trigger references unknown table {}", name)));
    }

    Result<void> check_condition(const TriggerCondition& condition, const StepTable& table) const {
        switch (condition.kind) {
        case TriggerConditionKind::Pk:
            if (!table.has_primary_key()) {
                return refused("trigger condition Pk references a table without a primary key");
            }
            return check_value(condition.value);
        case TriggerConditionKind::IsNull:
        case TriggerConditionKind::IsNotNull:
            if (!table.has_column(condition.column_id)) {
                return refused(fmt::format("unknown column id {}", condition.column_id));
            }
            return {};
        case TriggerConditionKind::And:
        case TriggerConditionKind::Or:
        case TriggerConditionKind::Not:
            for (const TriggerCondition& operand : condition.operands) {
                if (auto ok = check_condition(operand, table); !ok) return ok;
            }
            return {};
        default:
            if (!table.has_column(condition.column_id)) {
                return refused(fmt::format("unknown column id {}", condition.column_id));
            }
            return check_value(condition.value);
        }
    }

    Result<void> check_conditions(const std::vector<TriggerCondition>& conditions, const StepTable& table) const {
        for (const TriggerCondition& condition : conditions) {
            if (auto ok = check_condition(condition, table); !ok) return ok;
        }
        return {};
    }

    Result<void> check_cells(const std::vector<TriggerCell>& cells, const StepTable& table) const {
        for (const TriggerCell& cell : cells) {
            if (!table.has_column(cell.column_id)) return refused(fmt::format("unknown column id {}", cell.column_id));
            if (auto ok = check_value(cell.value); !ok) return ok;
        }
        return {};
    }

    Result<void> check_step(const TriggerStep& step, SelectScope& scope) const {
        switch (step.kind) {
        case TriggerStepKind::SetNew:
            if (trigger_.event == TriggerEvent::Delete) {
                return refused("SetNew trigger step is not valid for DELETE triggers");
            }
            for (const TriggerCell& cell : step.cells) {
                if (!target_has(cell.column_id)) return refused(fmt::format("unknown column id {}", cell.column_id));
                if (auto ok = check_value(cell.value); !ok) return ok;
            }
            return {};
        case TriggerStepKind::Insert: {
            auto table = write_target(step.table, "insert");
            if (!table) return fail(std::move(table.error()));
            return check_cells(step.cells, *table);
        }
        case TriggerStepKind::UpdateByPk: {
            auto table = write_target(step.table, "update");
            if (!table) return fail(std::move(table.error()));
            if (!table->has_primary_key()) {
                return refused(fmt::format("trigger update_by_pk references table {} without a primary key", step.table));
            }
            if (auto ok = check_value(step.pk); !ok) return ok;
            return check_cells(step.cells, *table);
        }
        case TriggerStepKind::DeleteByPk: {
            auto table = write_target(step.table, "delete");
            if (!table) return fail(std::move(table.error()));
            if (!table->has_primary_key()) {
                return refused(fmt::format("trigger delete_by_pk references table {} without a primary key", step.table));
            }
            return check_value(step.pk);
        }
        case TriggerStepKind::Select: {
            auto table = read_target(step.table);
            if (!table) return fail(std::move(table.error()));
            if (auto ok = check_conditions(step.conditions, *table); !ok) return ok;
            if (scope.contains(step.id)) {
                return refused(fmt::format("duplicate select id {} in trigger program", step.id));
            }
            scope.emplace(step.id, std::move(*table));
            return {};
        }
        case TriggerStepKind::Foreach: {
            if (!scope.contains(step.id)) return refused(fmt::format("foreach references unknown select id {}", step.id));
            // Selects inside the body are not visible after it.
            SelectScope inner = scope;
            for (const TriggerStep& nested : step.steps) {
                if (auto ok = check_step(nested, inner); !ok) return ok;
            }
            return {};
        }
        case TriggerStepKind::DeleteWhere: {
            auto table = write_target(step.table, "delete");
            if (!table) return fail(std::move(table.error()));
            return check_conditions(step.conditions, *table);
        }
        case TriggerStepKind::UpdateWhere: {
            auto table = write_target(step.table, "update");
            if (!table) return fail(std::move(table.error()));
            if (auto ok = check_conditions(step.conditions, *table); !ok) return ok;
            return check_cells(step.cells, *table);
        }
        case TriggerStepKind::Raise:
            return check_value(step.message);
        }
        return {};
    }

    const Catalog& catalog_;
    const StoredTrigger& trigger_;
    TriggerCheckWording wording_;
    std::vector<ColumnDef> target_;
};

}  // namespace

Result<void> check_trigger_program(const Catalog& catalog, const StoredTrigger& trigger, TriggerCheckWording wording) {
    return ProgramCheck(catalog, trigger, wording).run();
}

Result<void> validate_trigger_against_catalog(const Catalog& catalog, const StoredTrigger& trigger) {
    return check_trigger_program(catalog, trigger, TriggerCheckWording::Catalog);
}

namespace {

bool operand_names(const TriggerValue& value, uint16_t id) {
    return (value.kind == TriggerValueKind::NewColumn || value.kind == TriggerValueKind::OldColumn) &&
           value.column_id == id;
}

bool expr_names(const TriggerExpr& expr, uint16_t id) {
    if (operand_names(expr.value, id) || operand_names(expr.left, id) || operand_names(expr.right, id)) return true;
    return std::any_of(expr.operands.begin(), expr.operands.end(),
                       [&](const TriggerExpr& operand) { return expr_names(operand, id); });
}

// `on_table`: the condition tests a row of the column's own table.
bool condition_names(const TriggerCondition& condition, uint16_t id, bool on_table, bool primary_key,
                     bool on_target) {
    if (on_target && operand_names(condition.value, id)) return true;
    if (on_table) {
        if (condition.kind == TriggerConditionKind::Pk && primary_key) return true;
        const bool has_column = condition.kind != TriggerConditionKind::Pk &&
                                condition.kind != TriggerConditionKind::And &&
                                condition.kind != TriggerConditionKind::Or && condition.kind != TriggerConditionKind::Not;
        if (has_column && condition.column_id == id) return true;
    }
    return std::any_of(condition.operands.begin(), condition.operands.end(), [&](const TriggerCondition& operand) {
        return condition_names(operand, id, on_table, primary_key, on_target);
    });
}

bool steps_name(const std::vector<TriggerStep>& steps, std::string_view table, uint16_t id, bool primary_key,
                bool on_target) {
    for (const TriggerStep& step : steps) {
        const bool on_table = trigger_step_names_table(step.kind) && step.table == table;
        const bool writes_cells = on_table || (step.kind == TriggerStepKind::SetNew && on_target);
        for (const TriggerCell& cell : step.cells) {
            if (writes_cells && cell.column_id == id) return true;
            if (on_target && operand_names(cell.value, id)) return true;
        }
        if (on_target && (operand_names(step.pk, id) || operand_names(step.message, id))) return true;
        if (on_table && primary_key &&
            (step.kind == TriggerStepKind::UpdateByPk || step.kind == TriggerStepKind::DeleteByPk)) {
            return true;
        }
        for (const TriggerCondition& condition : step.conditions) {
            if (condition_names(condition, id, on_table, primary_key, on_target)) return true;
        }
        if (steps_name(step.steps, table, id, primary_key, on_target)) return true;
    }
    return false;
}

}  // namespace

bool trigger_names_column(const StoredTrigger& trigger, std::string_view table, const ColumnDef& column) {
    const bool on_target = trigger.target.kind == TriggerTargetKind::Table && trigger.target.name == table;
    if (on_target) {
        if (std::find(trigger.update_of.begin(), trigger.update_of.end(), column.name) != trigger.update_of.end()) {
            return true;
        }
        if (trigger.when && expr_names(*trigger.when, column.id)) return true;
    }
    return steps_name(trigger.program.steps, table, column.id, column.flags.primary_key(), on_target);
}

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
