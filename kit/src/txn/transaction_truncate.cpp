// Truncate of a kit transaction: the engine's table truncate, with the
// table's rows of the kit's unique-key and row-guard tables removed.

#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/write_staging.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace {

// Column ids of the owner columns: __kit_unique_keys.owner_table,
// __kit_row_guards.table_name.
constexpr uint16_t kUniqueOwnerTable = 3;
constexpr uint16_t kGuardTable = 2;

}  // namespace

// The tests that can refuse the truncate by the kit's own rules all run before the first write is
// staged. After them the order is bookkeeping rows, in-memory claims and guards, the engine's
// truncate, then the kit's own record of it.
KitResult<void> KitTransaction::truncate(std::string_view name) {
    auto found_table = kit_table(name);
    if (!found_table) return kit_fail(std::move(found_table.error()));
    const std::string table = (*found_table)->name;
    if (const TableOverlay* staged = overlay(table); staged != nullptr && staged->rows_written()) {
        return kit_fail(KitError::validation("truncate cannot be combined with prior writes on " + table));
    }
    // A foreign key from the table to itself does not refuse the truncate, since the referring
    // rows go too.
    if (referenced_by_other_table(db_->schema(), table)) {
        return kit_fail(
            KitError::with_message(KitErrorKind::Restrict, "table " + table + " is referenced by a foreign key"));
    }
    auto at = core::staging_read_point(*engine_txn_);
    if (!at) return kit_fail(kit_error_from_core_error(at.error()));
    const std::pair<std::string_view, uint16_t> owned[] = {{kUniqueKeysTable, kUniqueOwnerTable},
                                                           {kRowGuardsTable, kGuardTable}};
    for (const auto& [internal, owner_column] : owned) {
        auto rows = db_->scan_rows(internal, *at);
        if (!rows) return kit_fail(std::move(rows.error()));
        std::vector<uint64_t> row_ids;
        for (const core::Row& row : *rows) {
            if (row_text(row, owner_column).value_or("") == table) row_ids.push_back(row.row_id.value);
        }
        if (row_ids.empty()) continue;
        if (auto deleted = core::stage_delete_rows(*engine_txn_, internal, row_ids); !deleted) {
            return kit_fail(kit_error_from_core_error(deleted.error()));
        }
        // A read at the read point finds these rows even after their delete is staged. Recording
        // their ids lets stored_unique_keys pass over them, so a later insert in this transaction
        // can take the same keys.
        if (internal == kUniqueKeysTable) {
            for (const uint64_t id : row_ids) unique_claims_.release_stored(id);
        }
    }
    unique_claims_.erase_table(table);
    // The closing colon keeps tables with a common prefix apart: for orders the prefix is
    // rg:orders: and a key starting rg:orders2: stays. A forgotten guard is written anew by the
    // next touch_row_guard, which otherwise returns early.
    const std::string guard_prefix = "rg:" + table + ":";
    std::erase_if(touched_guards_, [&](const std::string& key) { return key.starts_with(guard_prefix); });
    if (auto staged = core::stage_truncate(*engine_txn_, table); !staged) {
        return kit_fail(kit_error_from_core_error(staged.error()));
    }
    append_staged_write(staged::Truncate{table});
    return {};
}

}  // namespace rerazuder::kit
