#include "core/src/commit/foreign_key_cascades.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "core/src/commit/commit_step_support.h"

namespace rerazuder::core {

namespace {

using RowRef = std::pair<std::uint64_t, std::uint64_t>;

// The write of the write set, else of the pass's pending list, that updates
// or deletes the row, with whether it is in the write set and where.
struct RowWrite {
    StagedWrite* write = nullptr;
    bool in_write_set = false;
    std::size_t position = 0;
};

std::optional<RowWrite> find_row_write(std::vector<StagedWrite>& writes, std::vector<StagedWrite>& pending,
                                       std::uint64_t table_id, std::uint64_t row_id) {
    const auto concerns = [&](const StagedWrite& write) {
        if (write.table_id != table_id) return false;
        if (const auto* update = std::get_if<staged_op::Update>(&write.op)) return update->row_id == row_id;
        if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) return del->row_id == row_id;
        return false;
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (concerns(writes[i])) return RowWrite{&writes[i], true, i};
    }
    for (StagedWrite& write : pending) {
        if (concerns(write)) return RowWrite{&write, false, 0};
    }
    return std::nullopt;
}

// `base` with the foreign key's referencing columns replaced: by the new
// referenced values for CASCADE (Null where the new row has none), by Null
// for SET NULL. Ascending by column id.
std::vector<Cell> rewritten_reference(std::vector<Cell> base, const ForeignKey& fk, FkAction action,
                                      const ColumnMap& new_parent) {
    const std::size_t count = std::min(fk.columns.size(), fk.ref_columns.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::erase_if(base, [&](const Cell& cell) { return cell.column_id == fk.columns[i]; });
        Value value = Value::null();
        if (action == FkAction::Cascade) {
            if (const auto found = new_parent.find(fk.ref_columns[i]); found != new_parent.end()) value = found->second;
        }
        base.push_back(Cell{fk.columns[i], std::move(value)});
    }
    std::ranges::stable_sort(base, {}, &Cell::column_id);
    return base;
}

void merge_changed_columns(std::vector<std::uint16_t>& changed, const std::vector<std::uint16_t>& added) {
    changed.insert(changed.end(), added.begin(), added.end());
    std::ranges::sort(changed);
    changed.erase(std::ranges::unique(changed).begin(), changed.end());
}

// Whether the write set puts a row of the table whose cells offer the key
// under `fk`: the key is there again after the commit.
bool write_set_offers_key(const std::vector<StagedWrite>& writes, std::uint64_t table_id, const ForeignKey& fk,
                          const std::vector<std::uint8_t>& key) {
    for (const StagedWrite& write : writes) {
        if (write.table_id != table_id) continue;
        const std::vector<Cell>* cells = nullptr;
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) cells = &insert->cells;
        if (const auto* update = std::get_if<staged_op::Update>(&write.op)) cells = &update->cells;
        if (cells == nullptr) continue;
        if (const auto offered = referenced_key(fk, row_of_cells(*cells)); offered && *offered == key) return true;
    }
    return false;
}

// Whether some foreign key referencing the table has a CASCADE or SET NULL
// action of the kind: only then is the changed row looked up.
bool has_referencing_action(const ConstraintContext& context, const std::string& parent_name,
                            FkAction ForeignKey::*action) {
    for (const TableInfo& child : context.tables()) {
        for (const ForeignKey& fk : child.constraints.foreign_keys) {
            if (fk.ref_table == parent_name && fk.*action != FkAction::Restrict) return true;
        }
    }
    return false;
}

// Rewrites the children of one changed referenced key under `fk` of `child`.
Result<void> cascade_update(ConstraintContext& context, std::vector<StagedWrite>& writes,
                            std::vector<StagedWrite>& pending, std::set<std::size_t>& processed,
                            const TableInfo& child, const ForeignKey& fk, const std::vector<std::uint8_t>& old_key,
                            const ColumnMap& new_parent) {
    auto rows = context.table_rows_at_snapshot(child.table_id);
    if (!rows) return fail(std::move(rows.error()));
    for (std::size_t i = 0; i < (*rows)->size(); ++i) {
        if (auto live = check_cancellation_every_256(context.cancel(), i); !live) return live;
        const Row& row = (**rows)[i];
        const auto key = referencing_key(fk, row.columns);
        if (!key || *key != old_key) continue;
        const std::optional<RowWrite> existing = find_row_write(writes, pending, child.table_id, row.row_id.value);
        if (existing && std::holds_alternative<staged_op::Delete>(existing->write->op)) continue;
        if (!existing) {
            pending.push_back(StagedWrite{
                child.table_id,
                staged_op::Update{rewritten_reference(cells_of(row.columns), fk, fk.on_update, new_parent), fk.columns,
                                  row.row_id.value}});
            continue;
        }
        // The transaction's own update of the child keeps its other changes.
        auto& update = std::get<staged_op::Update>(existing->write->op);
        merge_changed_columns(update.changed_columns, fk.columns);
        std::vector<Cell> cells = rewritten_reference(update.cells, fk, fk.on_update, new_parent);
        if (cells == update.cells) continue;
        update.cells = std::move(cells);
        if (existing->in_write_set) processed.erase(existing->position);
    }
    return {};
}

// Removes or nulls the children of one removed referenced key under `fk`.
Result<void> cascade_delete(ConstraintContext& context, std::vector<StagedWrite>& writes,
                            std::vector<StagedWrite>& pending, const std::set<RowRef>& processed,
                            const TableInfo& child, const ForeignKey& fk, const std::vector<std::uint8_t>& key) {
    auto rows = context.table_rows_at_snapshot(child.table_id);
    if (!rows) return fail(std::move(rows.error()));
    for (std::size_t i = 0; i < (*rows)->size(); ++i) {
        if (auto live = check_cancellation_every_256(context.cancel(), i); !live) return live;
        const Row& row = (**rows)[i];
        const std::uint64_t row_id = row.row_id.value;
        if (processed.contains({child.table_id, row_id})) continue;
        const auto child_key = referencing_key(fk, row.columns);
        if (!child_key || *child_key != key) continue;
        const std::optional<RowWrite> existing = find_row_write(writes, pending, child.table_id, row_id);
        if (existing && std::holds_alternative<staged_op::Delete>(existing->write->op)) continue;
        if (fk.on_delete == FkAction::Cascade) {
            // An update of a child that goes would otherwise insert it anew.
            if (existing) {
                existing->write->op = staged_op::Delete{row_id};
            } else {
                pending.push_back(StagedWrite{child.table_id, staged_op::Delete{row_id}});
            }
            continue;
        }
        if (existing) {
            auto& update = std::get<staged_op::Update>(existing->write->op);
            merge_changed_columns(update.changed_columns, fk.columns);
            update.cells = rewritten_reference(std::move(update.cells), fk, FkAction::SetNull, {});
            continue;
        }
        std::vector<Cell> cells = cells_of(row.columns);
        std::erase_if(cells, [&](const Cell& cell) {
            return std::ranges::find(fk.columns, cell.column_id) != fk.columns.end();
        });
        for (const std::uint16_t column : fk.columns) cells.push_back(Cell{column, Value::null()});
        pending.push_back(StagedWrite{child.table_id, staged_op::Update{std::move(cells), fk.columns, row_id}});
    }
    return {};
}

void append(std::vector<StagedWrite>& writes, std::vector<StagedWrite>& pending) {
    writes.insert(writes.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
    pending.clear();
}

}  // namespace

Result<void> prepare_update_cascades(ConstraintContext& context, std::vector<StagedWrite>& writes) {
    std::set<std::size_t> processed;
    for (std::size_t pass = 0;; ++pass) {
        if (auto live = check_cancellation_every_256(context.cancel(), pass); !live) return live;
        std::vector<std::size_t> collected;
        for (std::size_t position = 0; position < writes.size(); ++position) {
            if (std::holds_alternative<staged_op::Update>(writes[position].op) && !processed.contains(position)) {
                collected.push_back(position);
            }
        }
        if (collected.empty()) return {};
        std::vector<StagedWrite> pending;
        for (std::size_t i = 0; i < collected.size(); ++i) {
            if (auto live = check_cancellation_every_256(context.cancel(), i); !live) return live;
            const std::size_t position = collected[i];
            processed.insert(position);
            // Read now, not when collected: an earlier cascade of this pass
            // may have rewritten it.
            const std::uint64_t table_id = writes[position].table_id;
            const auto& update = std::get<staged_op::Update>(writes[position].op);
            const std::uint64_t row_id = update.row_id;
            const ColumnMap new_row = row_of_cells(update.cells);
            const TableInfo* parent = context.table(table_id);
            if (parent == nullptr || !has_referencing_action(context, parent->name, &ForeignKey::on_update)) continue;
            auto old_row = context.row_at_snapshot(table_id, row_id);
            if (!old_row) return fail(std::move(old_row.error()));
            if (!*old_row) continue;
            for (const TableInfo& child : context.tables()) {
                for (const ForeignKey& fk : child.constraints.foreign_keys) {
                    if (fk.ref_table != parent->name || fk.on_update == FkAction::Restrict) continue;
                    const auto old_key = referenced_key(fk, **old_row);
                    if (!old_key) continue;
                    if (const auto new_key = referenced_key(fk, new_row); new_key && *new_key == *old_key) continue;
                    auto cascaded = cascade_update(context, writes, pending, processed, child, fk, *old_key, new_row);
                    if (!cascaded) return cascaded;
                }
            }
        }
        append(writes, pending);
    }
}

Result<void> prepare_delete_cascades(ConstraintContext& context, std::vector<StagedWrite>& writes) {
    std::set<RowRef> processed;
    for (std::size_t pass = 0;; ++pass) {
        if (auto live = check_cancellation_every_256(context.cancel(), pass); !live) return live;
        std::vector<RowRef> collected;
        for (const StagedWrite& write : writes) {
            if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) {
                collected.emplace_back(write.table_id, del->row_id);
            }
        }
        std::vector<StagedWrite> pending;
        for (std::size_t i = 0; i < collected.size(); ++i) {
            if (auto live = check_cancellation_every_256(context.cancel(), i); !live) return live;
            const RowRef deleted = collected[i];
            if (!processed.insert(deleted).second) continue;
            const TableInfo* parent = context.table(deleted.first);
            if (parent == nullptr || !has_referencing_action(context, parent->name, &ForeignKey::on_delete)) continue;
            auto old_row = context.row_at_snapshot(deleted.first, deleted.second);
            if (!old_row) return fail(std::move(old_row.error()));
            if (!*old_row) continue;
            for (const TableInfo& child : context.tables()) {
                for (const ForeignKey& fk : child.constraints.foreign_keys) {
                    if (fk.ref_table != parent->name || fk.on_delete == FkAction::Restrict) continue;
                    const auto key = referenced_key(fk, **old_row);
                    if (!key || write_set_offers_key(writes, parent->table_id, fk, *key)) continue;
                    auto cascaded = cascade_delete(context, writes, pending, processed, child, fk, *key);
                    if (!cascaded) return cascaded;
                }
            }
        }
        append(writes, pending);
        // Done once every delete was examined: a pass can add deletes, and
        // turn the transaction's own update of a child into one.
        const bool unexamined = std::ranges::any_of(writes, [&](const StagedWrite& write) {
            const auto* del = std::get_if<staged_op::Delete>(&write.op);
            return del != nullptr && !processed.contains({write.table_id, del->row_id});
        });
        if (!unexamined) return {};
    }
}

}  // namespace rerazuder::core
