#include "core/src/commit/row_preparation.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/commit_table_handles.h"
#include "core/src/database/table_handle.h"
#include "core/src/schema/row_cells_check.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

Result<std::vector<StagedWrite>> normalize_updates(std::vector<StagedWrite> writes, const CancellationScope* cancel) {
    // Most write sets (every bulk load) hold no update: nothing to split.
    if (std::ranges::none_of(writes, [](const StagedWrite& write) {
            return std::holds_alternative<staged_op::Update>(write.op);
        })) {
        if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
        return writes;
    }
    std::vector<StagedWrite> out;
    out.reserve(writes.size() * 2);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
        StagedWrite& write = writes[i];
        if (auto* update = std::get_if<staged_op::Update>(&write.op)) {
            out.push_back(StagedWrite{write.table_id, staged_op::Delete{update->row_id}});
            out.push_back(StagedWrite{write.table_id, staged_op::Insert{std::move(update->cells)}});
        } else {
            out.push_back(std::move(write));
        }
    }
    return out;
}

Result<PreparedWrites> prepare_rows(const DatabaseCore& core, std::span<StagedWrite> writes,
                                    const SnapshotStamp& snapshot, const CancellationScope* cancel,
                                    const std::set<std::uint64_t>& spilled_tables) {
    // The positions of the writes to prepare, by table in ascending id, in
    // write order within a table: one list, not a tree of lists, for the few
    // writes of most commits.
    std::vector<std::size_t> order;
    for (std::size_t at = 0; at < writes.size(); ++at) {
        const StagedOp& op = writes[at].op;
        if (std::holds_alternative<staged_op::Update>(op)) {
            return fail(Error::other("transaction contains an unnormalized update during row preparation"));
        }
        const bool spilled_insert =
            std::holds_alternative<staged_op::Insert>(op) && spilled_tables.contains(writes[at].table_id);
        if (spilled_insert) continue;
        if (std::holds_alternative<staged_op::Insert>(op) || std::holds_alternative<staged_op::Delete>(op)) {
            if (order.empty()) order.reserve(writes.size() - at);
            order.push_back(at);
        }
    }
    const auto table_of = [&](std::size_t at) { return writes[at].table_id; };
    // A load's writes, all to one table, are in order already.
    if (!std::ranges::is_sorted(order, {}, table_of)) std::ranges::stable_sort(order, {}, table_of);
    PreparedWrites prepared;
    // A write set all in staged runs (a bulk load) prepares nothing here:
    // no slot a write.
    if (order.empty()) return prepared;
    // An insert-only write set (a load) needs no slot for before-images.
    if (std::ranges::any_of(writes, [](const StagedWrite& write) {
            return std::holds_alternative<staged_op::Delete>(write.op);
        })) {
        prepared.before_images.resize(writes.size());
    }
    std::size_t group_index = 0;
    for (auto group_begin = order.begin(); group_begin != order.end();) {
        if (auto live = check_cancellation_every_256(cancel, group_index++); !live) return fail(std::move(live.error()));
        const std::uint64_t table_id = table_of(*group_begin);
        const auto group_end =
            std::find_if(group_begin, order.end(), [&](std::size_t at) { return table_of(at) != table_id; });
        const std::span<const std::size_t> positions(group_begin, group_end);
        group_begin = group_end;
        const std::optional<TableHandle> handle = core.mounted_tables().find(table_id);
        if (!handle) return fail(written_table_not_mounted(core, table_id));
        TableLockGuard guard = lock_table(*handle);
        std::vector<AppliedRow>& inserted = prepared.inserted[table_id];
        const auto inserts = static_cast<std::size_t>(std::ranges::count_if(
            positions, [&](std::size_t at) { return std::holds_alternative<staged_op::Insert>(writes[at].op); }));
        inserted.reserve(inserts);
        // Made writable before the check reads its schema: that may replace
        // the table the guard holds, and the check keeps the schema's place.
        const TableEngine& table = inserts > 0 ? table_engine_make_mut(guard) : guard.table();
        // A table the commit only deletes from checks no row.
        std::optional<row_cells_check::RowsCheck> rows_check;
        if (inserts > 0) rows_check.emplace(table.schema());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
            const std::size_t at = positions[i];
            if (auto* insert = std::get_if<staged_op::Insert>(&writes[at].op)) {
                // Checked where they are staged, the cells then move into the
                // row: the row is their last user.
                std::vector<Cell>& cells = insert->cells;
                if (auto valid = rows_check->check(cells); !valid) {
                    return fail(std::move(valid.error()));
                }
                auto row_id = table_engine_make_mut(guard).allocate_row_id();
                if (!row_id) return fail(std::move(row_id.error()));
                Row& row = inserted.emplace_back().row;
                row.row_id = RowId{*row_id};
                row.columns.reserve(cells.size());
                for (Cell& cell : cells) row.columns.try_emplace(cell.column_id, std::move(cell.value));
                // The emptied values' list is given back at once: a large
                // commit holds each row once.
                std::vector<Cell>().swap(cells);
            } else {
                const std::uint64_t row_id = std::get<staged_op::Delete>(writes[at].op).row_id;
                prepared.before_images[at] = locate_row_versions(guard.table(), row_id, snapshot);
            }
        }
    }
    return prepared;
}

std::map<std::uint64_t, std::vector<std::uint64_t>> prepared_row_ids(const PreparedWrites& prepared) {
    std::map<std::uint64_t, std::vector<std::uint64_t>> out;
    for (const auto& [table_id, inserted] : prepared.inserted) {
        std::vector<std::uint64_t>& ids = out[table_id];
        ids.reserve(inserted.size());
        for (const AppliedRow& row : inserted) ids.push_back(row.row.row_id.value);
    }
    return out;
}

std::vector<InsertStretch> insert_stretches_of(std::span<const StagedWrite> writes) {
    std::vector<InsertStretch> out;
    // A small commit's stretches in one allocation; a load is one stretch.
    out.reserve(std::min<std::size_t>(writes.size(), 16));
    for (const StagedWrite& write : writes) {
        if (!std::holds_alternative<staged_op::Insert>(write.op)) continue;
        if (!out.empty() && out.back().table_id == write.table_id) {
            ++out.back().inserts;
        } else {
            out.push_back(InsertStretch{write.table_id, 1});
        }
    }
    return out;
}

std::vector<std::uint64_t> collect_inserted_row_ids(
    std::span<const InsertStretch> inserts, const std::map<std::uint64_t, std::vector<std::uint64_t>>& prepared,
    const std::map<std::uint64_t, RunRowIds>& run_row_ids) {
    std::vector<std::uint64_t> out;
    std::size_t rows = 0;
    for (const auto& [table_id, inserted] : prepared) rows += inserted.size();
    for (const auto& [table_id, ids] : run_row_ids) rows += ids.rows->size();
    out.reserve(rows);
    // Per run: the next row id and the next stretch taken.
    std::map<std::uint64_t, std::pair<std::size_t, std::size_t>> taken_from_run;
    // Per table: the next of its prepared rows, ascending by table as
    // `prepared` is: one list for the few tables of a commit.
    std::vector<std::pair<std::uint64_t, std::size_t>> taken_prepared;
    taken_prepared.reserve(prepared.size());
    for (const auto& [table_id, inserted] : prepared) taken_prepared.emplace_back(table_id, 0);
    for (const InsertStretch& stretch : inserts) {
        if (auto run = run_row_ids.find(stretch.table_id); run != run_row_ids.end()) {
            auto& [next, taken] = taken_from_run[run->first];
            const RunRowIds& ids = run->second;
            for (std::size_t insert = 0; insert < stretch.inserts; ++insert) {
                std::size_t rows = 1;
                if (!ids.stretches.empty()) rows = taken < ids.stretches.size() ? ids.stretches[taken++] : 0;
                rows = std::min(rows, ids.rows->size() - next);
                for (const std::size_t end = next + rows; next < end; ++next) out.push_back(ids.rows->row_id(next));
            }
            continue;
        }
        const auto inserted = prepared.find(stretch.table_id);
        if (inserted == prepared.end()) continue;
        std::size_t& next =
            std::ranges::lower_bound(taken_prepared, inserted->first, {}, &std::pair<std::uint64_t, std::size_t>::first)
                ->second;
        const std::size_t end = std::min(inserted->second.size(), next + stretch.inserts);
        out.insert(out.end(), inserted->second.begin() + static_cast<std::ptrdiff_t>(next),
                   inserted->second.begin() + static_cast<std::ptrdiff_t>(end));
        next = end;
    }
    return out;
}

}  // namespace rerazuder::core
