// Filtered update and delete: the transaction's own select finds the rows,
// each gets the single-row operation's kit work, and the stored rows' engine
// writes go to the engine in one batch at the end. A selected row this
// transaction put (it has no stored row) goes through the put and delete of
// the single-row operations instead: its put is replaced or taken back. A
// row whose key the patch changes is the single-row update's.

#include <unordered_set>

#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/upserts.h"
#include "core/include/transaction/write_staging.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// Without a filter the select carries none, and both callers then work on all rows of the table
// that the transaction sees.
Select selection_of(const Table& table, const std::optional<Expr>& filter) {
    Select select;
    select.table = table.name;
    select.filter = filter;
    return select;
}

}  // namespace

// Rows are checked, claimed and recorded one at a time, while the engine updates of stored rows
// wait in `updates` for a single call after the loop. The result holds the new rows in selection
// order, cut down to `returning`.
KitResult<std::vector<json::JsonObject>> KitTransaction::update_where(std::string_view name,
                                                                      const std::optional<Expr>& filter,
                                                                      const json::JsonObject& patch,
                                                                      const std::vector<std::string>& returning) {
    auto found_table = kit_table(name);
    if (!found_table) return kit_fail(std::move(found_table.error()));
    const Table table = **found_table;
    // The selection is complete before the first write, so a row is visited once even if its new
    // values would match the filter again. The row ids are kept because the engine updates address
    // rows by them.
    auto selected = select_keeping_row_ids(selection_of(table, filter));
    if (!selected) return kit_fail(std::move(selected.error()));

    // The columns the patch sets itself, handed to the refresh below so that it leaves the patch's
    // values alone.
    std::unordered_set<std::string> leave;
    for (const json::JsonMember& member : patch) leave.insert(member.key);
    std::vector<core::RowUpdate> updates;
    std::vector<json::JsonObject> result;
    result.reserve(selected->size());
    for (const KitRow& old_row : *selected) {
        json::JsonObject new_row = old_row.values;
        for (const json::JsonMember& member : patch) {
            // A patch member that names no column is passed over: {"price": 5, "nosuch": 1}
            // changes just price.
            if (table.column(member.key) != nullptr) set_member(new_row, member.key, member.value);
        }
        // Done before the key comparison, the validation and the unique keys, so that all of them
        // judge the row's final values.
        refresh_generated_now_columns(new_row, leave, table.columns);
        // Compares values, not the patch's names: a patch that sets id to 7 on the row with id 7
        // stays on this road.
        if (!same_pk(table, old_row.values, new_row)) {
            // A row whose key moves takes the single-row update's key-change
            // rules: its referencing rows, the new key's holder, the old
            // key's guard and claims.
            auto moved = update(name, json::JsonValue(old_row.values), patch);
            if (!moved) return kit_fail(std::move(moved.error()));
            // The single-row update has already done this row's staging and recording, so nothing
            // is added to `updates`.
            result.push_back(project_returning(*moved, returning));
            continue;
        }
        if (auto invalid = table.validate_row(new_row)) return kit_fail(kit_error_from_schema_error(*invalid));
        const RowUniqueKeys new_keys = row_unique_keys(table, new_row);
        // The old values go along because the row may already hold these keys itself; an insert
        // passes null in that place. The keys worked out above serve both this check and the
        // claim.
        if (auto unique = check_unique_conflicts(*this, table, new_row, &old_row.values, nullptr, &new_keys); !unique) {
            return kit_fail(std::move(unique.error()));
        }
        if (auto parent = check_foreign_keys(*this, table, new_row, nullptr); !parent) {
            return kit_fail(std::move(parent.error()));
        }
        if (auto claimed = claim_unique_keys(*this, table, new_row, &old_row.values, &new_keys); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
        if (auto guarded = touch_parent_guards(*this, table, new_row); !guarded) {
            return kit_fail(std::move(guarded.error()));
        }
        auto cells = row_to_cells(table, new_row);
        if (!cells) return kit_fail(std::move(cells.error()));
        // Old and new keys are equal from here on, so this string names the row both before and
        // after the update.
        const std::string old_pk = encode_row_pk(table, old_row.values);
        if (has_staged_row(table.name, old_pk)) {
            if (auto removed = remove_engine_row(*this, table, old_row.values, old_row.row_id); !removed) {
                return kit_fail(std::move(removed.error()));
            }
            if (auto put = core::stage_insert(*engine_txn_, table.name, std::move(*cells)); !put) {
                return kit_fail(kit_error_from_core_error(put.error()));
            }
        } else {
            // The engine write waits for the batch, but the record below does not, so the overlay
            // already holds this row's update when the next row is checked.
            updates.push_back(core::RowUpdate{old_row.row_id, std::move(*cells)});
        }
        // Must come before the record, which moves new_row away.
        result.push_back(project_returning(new_row, returning));
        append_staged_write(staged::Update{table.name, old_pk, std::move(new_row), old_row.row_id});
    }
    if (!updates.empty()) {
        if (auto staged = core::stage_row_updates(*engine_txn_, table.name, updates); !staged) {
            return kit_fail(kit_error_from_core_error(staged.error()));
        }
    }
    return result;
}

// Runs delete_with_actions for the selected rows in order. Its dependents' writes are staged along
// the way, and the selected rows' own engine deletes are collected for one call at the end.
KitResult<std::vector<json::JsonObject>> KitTransaction::delete_where(std::string_view name,
                                                                      const std::optional<Expr>& filter,
                                                                      const std::vector<std::string>& returning) {
    auto found_table = kit_table(name);
    if (!found_table) return kit_fail(std::move(found_table.error()));
    const Table table = **found_table;
    auto selected = select_keeping_row_ids(selection_of(table, filter));
    if (!selected) return kit_fail(std::move(selected.error()));
    std::vector<uint64_t> row_ids;
    std::vector<json::JsonObject> result;
    result.reserve(selected->size());
    std::vector<bool> staged_rows;
    staged_rows.reserve(selected->size());
    // Asked for all rows before the first delete, because the deletes change the overlay. Entry i
    // belongs to selected row i.
    for (const KitRow& row : *selected) staged_rows.push_back(has_staged_row(table.name, encode_row_pk(table, row.values)));
    for (std::size_t i = 0; i < selected->size(); ++i) {
        const KitRow& row = (*selected)[i];
        // Added before the check below, so a row that a cascade already removed is still returned.
        // If row 2 refers to row 1 and both are selected, deleting 1 takes 2 along, and the result
        // lists both.
        result.push_back(project_returning(row.values, returning));
        // A row an earlier row's cascade removed (a table referring to
        // itself) is gone already.
        const std::string pk = encode_row_pk(table, row.values);
        // Looked up again for each row: the table may have no overlay until the first delete
        // records one.
        const TableOverlay* written = overlay(table.name);
        // A row this transaction put is gone when the overlay no longer stages it. A stored row is
        // gone when the overlay hides it, and without an overlay nothing is hidden.
        const bool gone = staged_rows[i] ? !has_staged_row(table.name, pk)
                                         : written != nullptr && written->hides_engine_row(pk);
        if (gone) continue;
        auto removed = delete_with_actions(table, row);
        if (!removed) return kit_fail(std::move(removed.error()));
        // These ids all belong to the selected table, since cascaded rows are removed inside the
        // call; that is what allows one batch under one table name.
        row_ids.insert(row_ids.end(), removed->begin(), removed->end());
    }
    if (!row_ids.empty()) {
        if (auto staged = core::stage_delete_rows(*engine_txn_, table.name, row_ids); !staged) {
            return kit_fail(kit_error_from_core_error(staged.error()));
        }
    }
    return result;
}

}  // namespace rerazuder::kit
