#include "core/src/commit/constraint_context.h"

#include <fmt/format.h>

#include "core/src/catalog/catalog.h"
#include "core/src/database/table_handle.h"
#include "core/src/execution/clock.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

Error not_mounted(std::uint64_t table_id) {
    return Error::not_found(fmt::format("table id {} not mounted", table_id));
}

}  // namespace

std::set<std::pair<std::uint64_t, std::uint64_t>> replaced_rows(std::span<const StagedWrite> writes) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const StagedWrite& write : writes) {
        if (const auto* update = std::get_if<staged_op::Update>(&write.op)) {
            out.emplace(write.table_id, update->row_id);
        } else if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) {
            out.emplace(write.table_id, del->row_id);
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> referencing_key(std::span<const std::uint16_t> columns,
                                                         std::span<const std::uint16_t> ref_columns,
                                                         const ColumnMap& row) {
    if (columns.size() != ref_columns.size()) return std::nullopt;
    ColumnMap as_referenced;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto cell = row.find(columns[i]);
        if (cell == row.end() || cell->second.is_null()) return std::nullopt;
        as_referenced.emplace(ref_columns[i], cell->second);
    }
    return encode_column_key(ref_columns, as_referenced);
}

std::optional<std::vector<std::uint8_t>> referencing_key(const ForeignKey& fk, const ColumnMap& row) {
    return referencing_key(fk.columns, fk.ref_columns, row);
}

std::optional<std::vector<std::uint8_t>> referenced_key(const ForeignKey& fk, const ColumnMap& row) {
    return encode_column_key(fk.ref_columns, row);
}

std::optional<ConstraintContext> ConstraintContext::build(const DatabaseCore& core, const SnapshotStamp& snapshot,
                                                          const CancellationScope* cancel) {
    ConstraintTableList tables = core.constraint_tables().current(core.catalog());
    if (!tables) return std::nullopt;
    return ConstraintContext(core, snapshot, cancel, std::move(tables));
}

const TableInfo* ConstraintContext::table(std::uint64_t table_id) const {
    for (const TableInfo& info : *tables_) {
        if (info.table_id == table_id) return &info;
    }
    return nullptr;
}

Result<std::optional<ColumnMap>> ConstraintContext::row_at_snapshot(std::uint64_t table_id,
                                                                     std::uint64_t row_id) const {
    const std::optional<TableHandle> handle = core_->mounted_tables().find(table_id);
    if (!handle) return fail(not_mounted(table_id));
    const TableLockGuard guard = lock_table(*handle);
    std::optional<RowVersion> version = locate_row_versions(guard.table(), row_id, snapshot_);
    if (!version) return std::optional<ColumnMap>{};
    return std::optional<ColumnMap>{std::move(version->row.columns)};
}

Result<SnapshotRows> ConstraintContext::table_rows_at_snapshot(std::uint64_t table_id) {
    if (const auto cached = rows_.find(table_id); cached != rows_.end()) return cached->second;
    const std::optional<TableHandle> handle = core_->mounted_tables().find(table_id);
    if (!handle) return fail(not_mounted(table_id));
    // The shared state never changes, so it is scanned without the lock.
    const std::shared_ptr<const TableEngine> state = lock_table(*handle).share();
    auto rows = collect_visible_rows(*state, snapshot_, unix_nanos_now(), cancel_);
    if (!rows) return fail(std::move(rows.error()));
    SnapshotRows shared = std::make_shared<const std::vector<Row>>(std::move(*rows));
    rows_.emplace(table_id, shared);
    return shared;
}

}  // namespace rerazuder::core
