#include "core/src/commit/constraint_stage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/foreign_key_cascades.h"
#include "core/src/commit/foreign_key_prevalidation.h"
#include "core/src/database/table_handle.h"
#include "core/src/schema/check_eval.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

namespace {

void add_check_columns(const CheckExpr& expr, std::vector<std::uint16_t>& columns) {
    switch (expr.kind) {
        case CheckExprKind::Col:
        case CheckExprKind::IsNull:
        case CheckExprKind::IsNotNull:
        case CheckExprKind::Regex: columns.push_back(expr.column); break;
        default: break;
    }
    for (const CheckExpr& operand : expr.operands) add_check_columns(operand, columns);
}

// The columns a table's checks name, each once, in the order they are first
// named; worked out once per table per commit, not per written row.
std::vector<std::uint16_t> check_columns_of(const std::vector<CheckConstraint>& checks) {
    std::vector<std::uint16_t> named;
    for (const CheckConstraint& check : checks) add_check_columns(check.expr, named);
    std::vector<std::uint16_t> columns;
    columns.reserve(named.size());
    for (const std::uint16_t column : named) {
        if (std::ranges::find(columns, column) == columns.end()) columns.push_back(column);
    }
    return columns;
}

// The row's values the checks read: a column they do not name is never
// looked up, and an absent one reads as Null either way.
CheckRow check_row_of(std::span<const std::uint16_t> columns, const ColumnMap& row) {
    CheckRow out;
    out.reserve(columns.size());
    for (const std::uint16_t column : columns) {
        const auto cell = row.find(column);
        if (cell != row.end()) out.emplace(column, cell->second);
    }
    return out;
}

// check_columns_of per table, for the tables a commit's writes reach.
class CheckColumnsByTable {
public:
    const std::vector<std::uint16_t>& of(const TableInfo& table) {
        for (const auto& [known, columns] : tables_) {
            if (known == &table) return columns;
        }
        return tables_.emplace_back(&table, check_columns_of(table.constraints.checks)).second;
    }

private:
    std::vector<std::pair<const TableInfo*, std::vector<std::uint16_t>>> tables_;
};

using BatchKey = std::tuple<std::uint64_t, std::uint16_t, std::vector<std::uint8_t>>;

Result<void> check_uniques(ConstraintContext& context, const TableInfo& table, const ColumnMap& row,
                           const std::set<std::pair<std::uint64_t, std::uint64_t>>& replaced,
                           std::set<BatchKey>& batch) {
    for (const UniqueConstraint& unique : table.constraints.uniques) {
        auto key = encode_column_key(unique.columns, row);
        if (!key) continue;
        if (!batch.emplace(table.table_id, unique.id, *key).second) {
            return fail(Error::conflict(
                fmt::format("UNIQUE constraint '{}' on table '{}' violated within batch", unique.name, table.name)));
        }
        auto rows = context.table_rows_at_snapshot(table.table_id);
        if (!rows) return fail(std::move(rows.error()));
        for (std::size_t i = 0; i < (*rows)->size(); ++i) {
            if (auto live = check_cancellation_every_256(context.cancel(), i); !live) return live;
            const Row& existing = (**rows)[i];
            if (replaced.contains({table.table_id, existing.row_id.value})) continue;
            if (encode_column_key(unique.columns, existing.columns) == key) {
                return fail(Error::conflict(
                    fmt::format("UNIQUE constraint '{}' on table '{}' violated", unique.name, table.name)));
            }
        }
    }
    return {};
}

// For each insert and update in write order, the first violation ends it:
// InvalidArgument "CHECK constraint '{}' failed" (the first check in
// declaration order that is false; Null operands pass), then per unique
// constraint with a complete key Conflict "UNIQUE constraint '{}' on table
// '{}' violated within batch" (a second new row with the key) or "UNIQUE
// constraint '{}' on table '{}' violated" (a row at the snapshot that the
// write set neither deletes nor updates holds it).
Result<void> check_row_constraints(ConstraintContext& context, std::span<const StagedWrite> writes) {
    const std::set<std::pair<std::uint64_t, std::uint64_t>> replaced = replaced_rows(writes);
    std::set<BatchKey> batch;
    CheckColumnsByTable check_columns;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto live = check_cancellation_every_256(context.cancel(), i); !live) return live;
        const StagedWrite& write = writes[i];
        const std::vector<Cell>* cells = nullptr;
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) cells = &insert->cells;
        if (const auto* update = std::get_if<staged_op::Update>(&write.op)) cells = &update->cells;
        const TableInfo* table = context.table(write.table_id);
        if (cells == nullptr || table == nullptr) continue;
        // Most writes of a commit (the kit's own rows among them) go to tables
        // with neither kind of check: no row is built for them.
        if (table->constraints.checks.empty() && table->constraints.uniques.empty()) continue;
        const ColumnMap row = row_of_cells(*cells);
        if (!table->constraints.checks.empty()) {
            if (auto checked = enforce_check_constraints(table->constraints.checks, check_row_of(check_columns.of(*table), row));
                !checked) {
                return checked;
            }
        }
        if (auto unique = check_uniques(context, *table, row, replaced, batch); !unique) return unique;
    }
    return {};
}

// Each update gets, for every column its cells lack, the value that column
// held at the snapshot (a column the table's schema no longer has is left
// out); its cells end ascending by column id. An update of a row not visible
// at the snapshot, or of a table that is not mounted, is left as it is (the
// later steps refuse it).
Result<void> complete_updated_rows(const DatabaseCore& core, const SnapshotStamp& snapshot,
                                   std::vector<StagedWrite>& writes, const CancellationScope* cancel) {
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return live;
        auto* update = std::get_if<staged_op::Update>(&writes[i].op);
        if (update == nullptr) continue;
        const std::optional<TableHandle> handle = core.mounted_tables().find(writes[i].table_id);
        if (!handle) continue;
        const TableLockGuard guard = lock_table(*handle);
        std::optional<RowVersion> old_row = locate_row_versions(guard.table(), update->row_id, snapshot);
        if (!old_row) continue;
        const ColumnMap written = row_of_cells(update->cells);
        bool completed = false;
        for (const auto& [column, value] : old_row->row.columns) {
            if (written.contains(column) || guard.table().schema().find_column(column) == nullptr) continue;
            update->cells.push_back(Cell{column, value});
            completed = true;
        }
        if (completed) std::ranges::stable_sort(update->cells, {}, &Cell::column_id);
    }
    return {};
}

}  // namespace

Result<std::optional<ConstraintContext>> prepare_constraint_writes(const DatabaseCore& core,
                                                                   std::vector<StagedWrite>& writes,
                                                                   const SnapshotStamp& snapshot,
                                                                   const CancellationScope* cancel) {
    if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
    // Every update, constrained or not, is written whole.
    if (auto completed = complete_updated_rows(core, snapshot, writes, cancel); !completed) {
        return fail(std::move(completed.error()));
    }
    std::optional<ConstraintContext> context = ConstraintContext::build(core, snapshot, cancel);
    if (!context) return context;
    if (auto updates = prepare_update_cascades(*context, writes); !updates) return fail(std::move(updates.error()));
    if (auto deletes = prepare_delete_cascades(*context, writes); !deletes) return fail(std::move(deletes.error()));
    return context;
}

Result<void> check_commit_constraints(const DatabaseCore& core, std::optional<ConstraintContext>& context,
                                      const std::vector<StagedWrite>& writes, const SnapshotStamp& snapshot,
                                      const CancellationScope* cancel) {
    if (context) {
        if (auto checked = check_row_constraints(*context, writes); !checked) return checked;
    }
    return prevalidate_write_set(core, writes, snapshot, cancel);
}

}  // namespace rerazuder::core
