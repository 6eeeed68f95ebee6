#include "core/src/commit/trigger_program_run.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/external_table_record.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

TriggerRow trigger_row_of(const ColumnMap& columns) {
    TriggerRow out;
    out.reserve(columns.size());
    for (const auto& [id, value] : columns) out.emplace(id, value);
    return out;
}

std::vector<Cell> cells_of_row(const ColumnMap& columns) {
    std::vector<Cell> out;
    out.reserve(columns.size());
    for (const auto& [id, value] : columns) out.push_back(Cell{id, value});
    return out;
}

std::vector<std::uint16_t> sorted_unique_ids(const std::vector<Cell>& cells) {
    std::vector<std::uint16_t> ids;
    ids.reserve(cells.size());
    for (const Cell& cell : cells) ids.push_back(cell.column_id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Wall-clock nanoseconds of a read point's commit timestamp, for the TTL
// test of the rows it reads.
std::int64_t read_point_nanos(const SnapshotStamp& at) {
    constexpr std::uint64_t kMaxMicros = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    if (at.ts.physical_micros > kMaxMicros) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(at.ts.physical_micros * 1000);
}

// A matched row of a reading step.
struct MatchedRow {
    std::uint64_t row_id = 0;
    ColumnMap columns;
};

class StepRunner {
public:
    StepRunner(const TriggerRunEnv& env, const StoredTrigger& trigger, TriggerRunContext& context,
               std::vector<StagedWrite>* mutable_writes, TriggerOutput& out, const TriggerRow* selected_row)
        : env_(env),
          core_(env.database->core()),
          trigger_(trigger),
          context_(context),
          mutable_writes_(mutable_writes),
          out_(out),
          selected_row_(selected_row) {}

    TriggerOperands operands() const {
        return TriggerOperands{context_.change.old_row ? &*context_.change.old_row : nullptr,
                               context_.change.new_row ? &*context_.change.new_row : nullptr, selected_row_};
    }

    Result<std::vector<Cell>> resolve_cells(const std::vector<TriggerCell>& cells, const TriggerRow* selected) const {
        TriggerOperands rows = operands();
        rows.selected = selected;
        std::vector<Cell> out;
        out.reserve(cells.size());
        for (const TriggerCell& cell : cells) {
            auto value = resolve_trigger_value(cell.value, rows);
            if (!value) return fail(std::move(value.error()));
            out.push_back(Cell{cell.column_id, std::move(*value)});
        }
        return out;
    }

    Result<Value> resolve(const TriggerValue& value) const { return resolve_trigger_value(value, operands()); }

    void emit(StagedWrite write) {
        out_.writes.push_back(std::move(write));
        out_.stacks.push_back(context_.stack);
    }

    bool is_external(const std::string& table) const {
        bool found = false;
        core_.catalog().read([&](const Catalog& catalog) { found = find_external_table(catalog, table) != nullptr; });
        return found;
    }

    Result<bool> run(const TriggerStep& step, std::uint32_t level) {
        switch (step.kind) {
        case TriggerStepKind::SetNew:
            return done(set_new(step));
        case TriggerStepKind::Insert:
            return done(insert(step));
        case TriggerStepKind::UpdateByPk:
            return done(update_by_pk(step));
        case TriggerStepKind::DeleteByPk:
            return done(delete_by_pk(step));
        case TriggerStepKind::Select:
            return done(select(step));
        case TriggerStepKind::Foreach:
            return foreach(step, level);
        case TriggerStepKind::DeleteWhere:
            return done(delete_where(step));
        case TriggerStepKind::UpdateWhere:
            return done(update_where(step));
        case TriggerStepKind::Raise:
            return raise(step);
        }
        return false;
    }

private:
    static Result<bool> done(Result<void> ran) {
        if (!ran) return fail(std::move(ran.error()));
        return false;
    }

    Result<void> set_new(const TriggerStep& step) {
        if (trigger_.timing != TriggerTiming::Before) {
            return fail(Error::invalid_argument("SetNew trigger step is only valid in BEFORE triggers"));
        }
        const std::optional<std::uint64_t> target = context_.change.new_row_write;
        if (!target) return fail(Error::invalid_argument("SetNew trigger step requires INSERT or UPDATE NEW row"));
        if (mutable_writes_ == nullptr) {
            return fail(Error::invalid_argument("SetNew trigger step requires mutable trigger staging"));
        }
        if (*target >= mutable_writes_->size()) {
            return fail(Error::invalid_argument("SetNew trigger step target row is not mutable"));
        }
        StagedWrite& write = (*mutable_writes_)[*target];
        auto* insert = std::get_if<staged_op::Insert>(&write.op);
        auto* update = std::get_if<staged_op::Update>(&write.op);
        if (insert == nullptr && update == nullptr) {
            return fail(Error::invalid_argument("SetNew trigger step target row is not mutable"));
        }
        auto cells = resolve_cells(step.cells, selected_row_);
        if (!cells) return fail(std::move(cells.error()));
        std::vector<Cell>& row = insert != nullptr ? insert->cells : update->cells;
        for (Cell& cell : *cells) {
            std::erase_if(row, [&](const Cell& existing) { return existing.column_id == cell.column_id; });
            if (update != nullptr) update->changed_columns.push_back(cell.column_id);
            if (context_.change.new_row) (*context_.change.new_row)[cell.column_id] = cell.value;
            row.push_back(std::move(cell));
        }
        std::stable_sort(row.begin(), row.end(),
                         [](const Cell& a, const Cell& b) { return a.column_id < b.column_id; });
        if (update != nullptr) {
            std::vector<std::uint16_t>& changed = update->changed_columns;
            std::sort(changed.begin(), changed.end());
            changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        }
        return {};
    }

    Result<void> insert(const TriggerStep& step) {
        auto cells = resolve_cells(step.cells, selected_row_);
        if (!cells) return fail(std::move(cells.error()));
        if (std::optional<std::uint64_t> id = catalog_table_id(core_, step.table, false)) {
            emit(StagedWrite{*id, staged_op::Insert{std::move(*cells)}});
            return {};
        }
        if (is_external(step.table)) {
            out_.external.push_back(
                ExternalTriggerWrite{ExternalTriggerWrite::Kind::Insert, step.table, Value::null(), std::move(*cells)});
            return {};
        }
        return fail(Error::not_found(fmt::format("trigger {} insert target {} not found", trigger_.name, step.table)));
    }

    // The row of `table` whose primary key is `key`, as the latest visible
    // epoch holds it; the latest live version, or none.
    struct KeyedRow {
        std::optional<std::uint64_t> row_id;
        std::optional<ColumnMap> columns;
    };
    Result<KeyedRow> row_by_key(const std::string& table, const Value& key) const {
        auto handle = table_handle(core_, table);
        if (!handle) return fail(std::move(handle.error()));
        auto latest = core_.read_point_at(core_.data_version());
        if (!latest) return fail(std::move(latest.error()));
        const std::int64_t now = read_point_nanos(*latest);
        const TableLockGuard guard = lock_table(*handle);
        const TableRowLookup lookup = lookup_table_row(guard.table(), value_key_bytes(key), *latest, now);
        KeyedRow out;
        if (!lookup.row_id) return out;
        out.row_id = lookup.row_id;
        if (std::optional<RowVersion> version = locate_row_versions(guard.table(), *lookup.row_id, *latest, now)) {
            out.columns = std::move(version->row.columns);
        }
        return out;
    }

    Result<void> update_by_pk(const TriggerStep& step) {
        auto pk = resolve(step.pk);
        if (!pk) return fail(std::move(pk.error()));
        auto cells = resolve_cells(step.cells, selected_row_);
        if (!cells) return fail(std::move(cells.error()));
        if (is_external(step.table)) {
            out_.external.push_back(ExternalTriggerWrite{ExternalTriggerWrite::Kind::UpdateByPk, step.table,
                                                         std::move(*pk), std::move(*cells)});
            return {};
        }
        auto found = row_by_key(step.table, *pk);
        if (!found) return fail(std::move(found.error()));
        if (!found->row_id) return fail(Error::not_found(fmt::format("trigger {} update target not found", trigger_.name)));
        if (!found->columns) {
            return fail(Error::not_found(fmt::format("trigger {} update target not visible", trigger_.name)));
        }
        std::vector<std::uint16_t> changed = sorted_unique_ids(*cells);
        ColumnMap row = std::move(*found->columns);
        for (Cell& cell : *cells) row[cell.column_id] = std::move(cell.value);
        auto table_id = table_id_by_name(core_, step.table);
        if (!table_id) return fail(std::move(table_id.error()));
        emit(StagedWrite{*table_id, staged_op::Update{cells_of_row(row), std::move(changed), *found->row_id}});
        return {};
    }

    Result<void> delete_by_pk(const TriggerStep& step) {
        auto pk = resolve(step.pk);
        if (!pk) return fail(std::move(pk.error()));
        if (is_external(step.table)) {
            out_.external.push_back(
                ExternalTriggerWrite{ExternalTriggerWrite::Kind::DeleteByPk, step.table, std::move(*pk), {}});
            return {};
        }
        auto found = row_by_key(step.table, *pk);
        if (!found) return fail(std::move(found.error()));
        if (!found->row_id || !found->columns) {
            return fail(Error::not_found(fmt::format("trigger {} delete target not found", trigger_.name)));
        }
        auto table_id = table_id_by_name(core_, step.table);
        if (!table_id) return fail(std::move(table_id.error()));
        emit(StagedWrite{*table_id, staged_op::Delete{*found->row_id}});
        return {};
    }

    // The committed rows of the transaction's snapshot that meet every
    // condition, in row-id order; the table's columns beside them.
    Result<std::vector<MatchedRow>> matching_rows(const TriggerStep& step, std::vector<ColumnDef>* columns_out) const {
        if (!env_.snapshot.has_ts()) {
            return fail(Error::invalid_argument(unrecorded_commit_timestamp_text(env_.snapshot.epoch)));
        }
        auto handle = table_handle(core_, step.table);
        if (!handle) return fail(std::move(handle.error()));
        std::shared_ptr<const TableEngine> state = lock_table(*handle).share();
        const std::vector<ColumnDef> columns = state->schema().columns;
        const TriggerOperands rows = operands();
        auto kept = collect_matching_rows(
            *state, env_.snapshot, read_point_nanos(env_.snapshot),
            [&](const Row& row) -> Result<bool> {
                const TriggerRow candidate = trigger_row_of(row.columns);
                auto results = evaluate_trigger_conditions(step.conditions, candidate, columns, rows);
                if (!results) return fail(std::move(results.error()));
                return std::all_of(results->begin(), results->end(), [](bool b) { return b; });
            },
            env_.scope);
        if (!kept) return fail(std::move(kept.error()));
        std::vector<MatchedRow> out;
        out.reserve(kept->size());
        for (Row& row : *kept) out.push_back(MatchedRow{row.row_id.value, std::move(row.columns)});
        if (columns_out != nullptr) *columns_out = columns;
        return out;
    }

    Result<void> select(const TriggerStep& step) {
        std::vector<ColumnDef> columns;
        auto matched = matching_rows(step, &columns);
        if (!matched) return fail(std::move(matched.error()));
        std::vector<TriggerRow> rows;
        rows.reserve(matched->size());
        for (const MatchedRow& row : *matched) rows.push_back(trigger_row_of(row.columns));
        const auto key = std::find_if(columns.begin(), columns.end(),
                                      [](const ColumnDef& column) { return column.flags.primary_key(); });
        if (key != columns.end() && rows.size() > 1) {
            const std::uint16_t id = key->id;
            const auto value_of = [id](const TriggerRow& row) {
                auto found = row.find(id);
                return found == row.end() ? Value::null() : found->second;
            };
            std::stable_sort(rows.begin(), rows.end(), [&](const TriggerRow& a, const TriggerRow& b) {
                return order_values(value_of(a), value_of(b)) == TriggerOrder::Less;
            });
        }
        context_.selected[step.id] = std::move(rows);
        return {};
    }

    Result<bool> foreach(const TriggerStep& step, std::uint32_t level) {
        auto found = context_.selected.find(step.id);
        if (found == context_.selected.end()) {
            return fail(Error::invalid_argument(
                fmt::format("trigger {} foreach references unknown select id {}", trigger_.name, step.id)));
        }
        if (found->second.size() > env_.config.max_loop_iterations) {
            return fail(Error::invalid_argument(fmt::format("trigger {} foreach exceeded max_loop_iterations ({})",
                                                            trigger_.name, env_.config.max_loop_iterations)));
        }
        // Selects in the body may replace the list; the iteration goes on
        // over the rows as they were.
        const std::vector<TriggerRow> rows = found->second;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (auto live = cancellation_status(env_.scope, i); !live) return fail(std::move(live.error()));
            auto ignored =
                execute_trigger_steps(env_, trigger_, step.steps, context_, mutable_writes_, out_, level + 1, &rows[i]);
            if (!ignored) return ignored;
            if (*ignored) return true;
        }
        return false;
    }

    Result<void> delete_where(const TriggerStep& step) {
        auto table_id = table_id_by_name(core_, step.table);
        if (!table_id) return fail(std::move(table_id.error()));
        auto matched = matching_rows(step, nullptr);
        if (!matched) return fail(std::move(matched.error()));
        for (const MatchedRow& row : *matched) emit(StagedWrite{*table_id, staged_op::Delete{row.row_id}});
        return {};
    }

    Result<void> update_where(const TriggerStep& step) {
        auto table_id = table_id_by_name(core_, step.table);
        if (!table_id) return fail(std::move(table_id.error()));
        std::vector<std::uint16_t> changed;
        for (const TriggerCell& cell : step.cells) changed.push_back(cell.column_id);
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        auto matched = matching_rows(step, nullptr);
        if (!matched) return fail(std::move(matched.error()));
        std::vector<StagedWrite> updates;
        updates.reserve(matched->size());
        for (MatchedRow& row : *matched) {
            const TriggerRow selected = trigger_row_of(row.columns);
            auto cells = resolve_cells(step.cells, &selected);
            if (!cells) return fail(std::move(cells.error()));
            for (Cell& cell : *cells) row.columns[cell.column_id] = std::move(cell.value);
            updates.push_back(StagedWrite{*table_id, staged_op::Update{cells_of_row(row.columns), changed, row.row_id}});
        }
        for (StagedWrite& update : updates) emit(std::move(update));
        return {};
    }

    Result<bool> raise(const TriggerStep& step) const {
        if (step.action == TriggerRaiseAction::Ignore) return true;
        auto message = resolve(step.message);
        if (!message) return fail(std::move(message.error()));
        return fail(Error::trigger_validation(fmt::format("trigger {} raised: {}; trigger stack: {}", trigger_.name,
                                                          trigger_value_text(*message),
                                                          format_trigger_stack(context_.stack))));
    }

    const TriggerRunEnv& env_;
    DatabaseCore& core_;
    const StoredTrigger& trigger_;
    TriggerRunContext& context_;
    std::vector<StagedWrite>* mutable_writes_;
    TriggerOutput& out_;
    const TriggerRow* selected_row_;
};

}  // namespace

std::string format_trigger_stack(const TriggerStack& names) {
    if (names.empty()) return "<root>";
    return fmt::format("{}", fmt::join(names, " -> "));
}

Result<bool> execute_trigger_steps(const TriggerRunEnv& env, const StoredTrigger& trigger,
                                   const std::vector<TriggerStep>& steps, TriggerRunContext& context,
                                   std::vector<StagedWrite>* mutable_writes, TriggerOutput& out, std::uint32_t level,
                                   const TriggerRow* selected_row) {
    StepRunner runner(env, trigger, context, mutable_writes, out, selected_row);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (auto live = cancellation_status(env.scope, i); !live) return fail(std::move(live.error()));
        auto ignored = runner.run(steps[i], level);
        if (!ignored) return ignored;
        if (*ignored) return true;
    }
    return false;
}

Result<bool> run_trigger_for_change(const TriggerRunEnv& env, const StoredTrigger& trigger, const RowChange& change,
                                    std::vector<StagedWrite>* mutable_writes, TriggerOutput& out, TriggerStack stack) {
    TriggerRunContext context{change, std::move(stack), {}};
    return execute_trigger_steps(env, trigger, trigger.program.steps, context, mutable_writes, out, 0, nullptr);
}

}  // namespace rerazuder::core
