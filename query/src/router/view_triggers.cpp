#include "query/src/router/view_triggers.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/include/reads/table_reads.h"
#include "core/include/reads/value_key_bytes.h"
#include "core/include/database/table_lookup.h"
#include "query/src/router/name_resolution.h"

namespace rerazuder::query {

namespace {

using core::TriggerStepKind;

tl::unexpected<QueryError> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

QueryResult<core::RowCells> trigger_cells(const std::vector<core::TriggerCell>& cells, const TriggerRowContext& rows) {
    core::RowCells out;
    for (const core::TriggerCell& cell : cells) {
        auto assigned = evaluate_assignment(cell, rows);
        if (!assigned) return fail(std::move(assigned.error()));
        out.push_back(std::move(*assigned));
    }
    return out;
}

std::int64_t unix_nanos_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The committed row the step's key names, read at the current read point;
// none when no live row holds the key.
struct KeyedRow {
    std::uint64_t row_id = 0;
    std::optional<core::Row> row;
};

QueryResult<std::optional<KeyedRow>> keyed_row(const core::Database& database, const std::string& table,
                                               const core::Value& key, bool read_row) {
    auto handle = core::table_handle(database, table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    auto at = core::current_read_point(database.core());
    if (!at) return fail(QueryError::core(std::move(at.error())));
    core::TableLockGuard guard = core::lock_table(*handle);
    const std::int64_t now = unix_nanos_now();
    const core::TableRowLookup found = core::lookup_table_row(guard.table(), core::value_key_bytes(key), *at, now);
    if (!found.row_id) return std::optional<KeyedRow>();
    KeyedRow out{*found.row_id, std::nullopt};
    if (read_row) {
        if (auto version = core::locate_row_versions(guard.table(), *found.row_id, *at, now)) out.row = version->row;
    }
    return std::optional<KeyedRow>(std::move(out));
}

}  // namespace

bool instead_of_trigger_applies(const core::StoredTrigger& trigger, const std::string& view, core::TriggerEvent event,
                                const std::optional<std::vector<std::uint16_t>>& written) {
    if (!trigger.enabled || trigger.timing != core::TriggerTiming::InsteadOf || trigger.event != event) return false;
    if (trigger.target.kind != core::TriggerTargetKind::View || trigger.target.name != view) return false;
    if (event != core::TriggerEvent::Update || trigger.update_of.empty()) return true;
    if (!written || trigger.target_columns.empty()) return false;
    for (const std::string& name : trigger.update_of) {
        auto column = std::find_if(trigger.target_columns.begin(), trigger.target_columns.end(),
                                   [&](const core::ColumnDef& c) { return c.name == name; });
        if (column == trigger.target_columns.end()) continue;
        if (std::find(written->begin(), written->end(), column->id) != written->end()) return true;
    }
    return false;
}

std::vector<core::StoredTrigger> view_instead_of_triggers(const core::Database& database, const std::string& view,
                                                          core::TriggerEvent event,
                                                          const std::optional<std::vector<std::uint16_t>>& written) {
    std::vector<core::StoredTrigger> out;
    for (core::StoredTrigger& trigger : core::triggers(database)) {
        if (instead_of_trigger_applies(trigger, view, event, written)) out.push_back(std::move(trigger));
    }
    return out;
}

QueryResult<std::pair<std::uint16_t, core::Value>> evaluate_assignment(const core::TriggerCell& cell,
                                                                        const TriggerRowContext& rows) {
    auto value = resolve_trigger_row_column(cell.value, rows);
    if (!value) return fail(std::move(value.error()));
    return std::pair<std::uint16_t, core::Value>(cell.column_id, std::move(*value));
}

QueryResult<core::Value> resolve_trigger_row_column(const core::TriggerValue& value, const TriggerRowContext& rows) {
    switch (value.kind) {
        case core::TriggerValueKind::NewColumn:
            if (rows.event == core::TriggerEvent::Delete) return refuse("DELETE triggers cannot reference NEW");
            break;
        case core::TriggerValueKind::OldColumn:
            if (rows.event == core::TriggerEvent::Insert) return refuse("INSERT triggers cannot reference OLD");
            break;
        case core::TriggerValueKind::SelectedColumn:
            return refuse("SELECTED column is not available in INSTEAD OF triggers");
        default: break;
    }
    core::TriggerOperands operands;
    operands.old_row = rows.old_row ? &*rows.old_row : nullptr;
    operands.new_row = rows.new_row ? &*rows.new_row : nullptr;
    auto resolved = core::resolve_trigger_value(value, operands);
    if (!resolved) return refuse(resolved.error().text());
    return std::move(*resolved);
}

QueryResult<bool> run_instead_of_trigger(SqlSession& session, const core::Database& database,
                                         const core::StoredTrigger& trigger, const TriggerRowContext& rows,
                                         StatementOps& staging, const RegisteredQuery& query) {
    if (trigger.when) {
        core::TriggerOperands operands;
        operands.old_row = rows.old_row ? &*rows.old_row : nullptr;
        operands.new_row = rows.new_row ? &*rows.new_row : nullptr;
        auto fires = core::evaluate_trigger_expr(*trigger.when, operands);
        if (!fires) return refuse(fires.error().text());
        if (!*fires) return false;
    }
    std::uint64_t number = 0;
    for (const core::TriggerStep& step : trigger.program.steps) {
        if (auto checked = check_query_interrupt(session, query, number++); !checked) return fail(checked.error());
        switch (step.kind) {
            case TriggerStepKind::SetNew: return refuse("SET NEW is not valid in INSTEAD OF triggers");
            case TriggerStepKind::Insert: {
                auto cells = trigger_cells(step.cells, rows);
                if (!cells) return fail(std::move(cells.error()));
                staging.push_back(core::PendingSqlPut{step.table, std::move(*cells)});
                break;
            }
            case TriggerStepKind::UpdateByPk:
            case TriggerStepKind::DeleteByPk: {
                const bool update = step.kind == TriggerStepKind::UpdateByPk;
                auto key = resolve_trigger_row_column(step.pk, rows);
                if (!key) return fail(std::move(key.error()));
                auto found = keyed_row(database, step.table, *key, update);
                if (!found) return fail(std::move(found.error()));
                if (!*found) {
                    return refuse(fmt::format("trigger {} {} target not found", trigger.name, update ? "update" : "delete"));
                }
                if (!update) {
                    staging.push_back(core::PendingSqlDelete{step.table, (*found)->row_id});
                    break;
                }
                if (!(*found)->row) return refuse(fmt::format("trigger {} update target not visible", trigger.name));
                core::ColumnMap cells = (*found)->row->columns;
                auto changed = trigger_cells(step.cells, rows);
                if (!changed) return fail(std::move(changed.error()));
                for (auto& [id, value] : *changed) cells.insert_or_assign(id, std::move(value));
                staging.push_back(core::PendingSqlDelete{step.table, (*found)->row_id});
                staging.push_back(core::PendingSqlPut{step.table, core::RowCells(cells.begin(), cells.end())});
                break;
            }
            case TriggerStepKind::Select: break;
            case TriggerStepKind::Foreach:
            case TriggerStepKind::DeleteWhere:
            case TriggerStepKind::UpdateWhere:
                return refuse("FOREACH/DELETE WHERE/UPDATE WHERE are not valid in INSTEAD OF triggers");
            case TriggerStepKind::Raise: {
                if (step.action == core::TriggerRaiseAction::Ignore) return true;
                auto message = resolve_trigger_row_column(step.message, rows);
                if (!message) return fail(std::move(message.error()));
                return refuse(fmt::format("trigger {} raised: {}", trigger.name, core::trigger_value_text(*message)));
            }
        }
    }
    return false;
}

QueryResult<void> run_instead_of_triggers(SqlSession& session, const core::Database& database,
                                          const std::vector<core::StoredTrigger>& triggers,
                                          const TriggerRowContext& rows, StatementOps& staging,
                                          const RegisteredQuery& query) {
    for (const core::StoredTrigger& trigger : triggers) {
        auto skipped = run_instead_of_trigger(session, database, trigger, rows, staging, query);
        if (!skipped) return fail(std::move(skipped.error()));
        if (*skipped) break;
    }
    return {};
}

}  // namespace rerazuder::query
