/*
 * Judges the new row image of each insert and update against its table's CHECK and UNIQUE
 * constraints, stopping at the first violation. One pass over the write list runs a row's CHECKs,
 * then compares its encoded unique keys with those of earlier writes and with the snapshot's rows.
 * Two sets serve the whole pass: the rows the write set replaces, gathered up front, and the keys
 * claimed so far.
 */
#include "core/src/commit/row_constraint_checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/src/commit/commit_step_support.h"
#include "core/src/schema/check_eval.h"
#include "core/src/sorted_run/search/value_key_bytes.h"

namespace rerazuder::core {

namespace {

CheckRow check_row_of(const ColumnMap& row) {
    CheckRow out;
    for (const auto& [column, value] : row) out.emplace(column, value);
    return out;
}

using BatchKey = std::tuple<std::uint64_t, std::uint16_t, std::vector<std::uint8_t>>;

Result<void> check_uniques(ConstraintContext& context, const TableInfo& table, const ColumnMap& row,
                           const std::set<std::pair<std::uint64_t, std::uint64_t>>& replaced,
                           std::set<BatchKey>& batch) {
    for (const UniqueConstraint& unique : table.schema.constraints.uniques) {
        auto key = encode_column_key(unique.columns, row);
        // A row without a complete key claims nothing and conflicts with nothing.
        if (!key) continue;
        // Table and constraint ids are part of the entry, so equal key bytes under two constraints
        // do not collide.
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
            // A snapshot row without a complete key encodes to none, which never equals the key
            // held here.
            if (encode_column_key(unique.columns, existing.columns) == key) {
                return fail(Error::conflict(
                    fmt::format("UNIQUE constraint '{}' on table '{}' violated", unique.name, table.name)));
            }
        }
    }
    return {};
}

}  // namespace

Result<void> check_row_constraints(ConstraintContext& context, std::span<const StagedWrite> writes) {
    // Gathered before the loop, so write order does not matter: an insert of key 5 at write 0
    // passes even when the delete freeing 5 is write 1.
    const std::set<std::pair<std::uint64_t, std::uint64_t>> replaced = replaced_rows(writes);
    std::set<BatchKey> batch;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto live = check_cancellation_every_256(context.cancel(), i); !live) return live;
        const StagedWrite& write = writes[i];
        const std::vector<Cell>* cells = nullptr;
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) cells = &insert->cells;
        if (const auto* update = std::get_if<staged_op::Update>(&write.op)) cells = &update->cells;
        const TableInfo* table = context.table(write.table_id);
        // Only inserts and updates bring a row image; other writes are passed over.
        if (cells == nullptr || table == nullptr) continue;
        const ColumnMap row = row_of_cells(*cells);
        if (!table->schema.constraints.checks.empty()) {
            if (auto checked = enforce_check_constraints(table->schema.constraints.checks, check_row_of(row));
                !checked) {
                return checked;
            }
        }
        if (auto unique = check_uniques(context, *table, row, replaced, batch); !unique) return unique;
    }
    return {};
}

}  // namespace rerazuder::core
