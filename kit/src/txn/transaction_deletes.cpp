// Deletes of a kit transaction with the kit's foreign-key actions. A table
// that no foreign key refers to (its own included), without unique
// constraints and with a one-column key, takes the simple road: one key
// lookup and one engine delete. Every other delete is planned first and
// refused whole when a restricting reference exists.

#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/upserts.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/conditions.h"
#include "kit-core/include/values.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/delete_plan.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// Reports a plan that names a table or column the schema does not hold, as opposed to the Restrict
// errors that refuse a delete.
KitError integrity(std::string message) { return KitError::with_message(KitErrorKind::Integrity, std::move(message)); }

}  // namespace

// Both roads answer a key without a row with an error, unlike delete_where, which returns an empty
// list when nothing matches.
KitResult<void> KitTransaction::delete_row(std::string_view name, const json::JsonValue& key) {
    auto found_table = kit_table(name);
    if (!found_table) return kit_fail(std::move(found_table.error()));
    const Table& table = **found_table;
    auto map = pk_from_json(key, table);
    if (!map) return kit_fail(std::move(map.error()));

    // Null for a composite key such as (a, b), and null too when the named column is not found;
    // either sends the delete down the full road.
    const Column* key_column = table.primary_key.size() == 1 ? table.column(table.primary_key.front()) : nullptr;
    // The simple road reads the stored row only: a row this transaction
    // staged itself is found, and withdrawn, by the full road.
    const bool simple = key_column != nullptr && table.unique_constraints.empty() &&
                        !referenced_by_any_table(db_->schema(), table.name) && overlay(table.name) == nullptr;
    if (simple) {
        json::JsonValue value(nullptr);
        for (const auto& [column, v] : *map) {
            if (column == key_column->name) value = v;
        }
        // The engine's key bytes come from a typed cell, so the JSON key is first converted to the
        // column's storage type. A key that does not convert fails here, before any lookup.
        auto cell = json_to_cell_value(value, key_column->storage_type);
        if (!cell) return kit_fail(std::move(cell.error()));
        auto at = core::staging_read_point(*engine_txn_);
        if (!at) return kit_fail(kit_error_from_core_error(at.error()));
        // A current row the snapshot does not see is a later version: its
        // delete would record no key the other writer's commit recorded.
        auto current = db_->lookup_row_by_pk(table.name, core::value_key_bytes(*cell), *at);
        if (!current) return kit_fail(std::move(current.error()));
        if (!current->row_id || !current->live_at_snapshot) return kit_fail(missing_row(table, *map));
        // The stored row's values are not read on this road. The encoding gets an object holding
        // just the key column, which is enough for a one-column key.
        json::JsonObject key_row;
        for (const auto& [column, v] : *map) key_row.insert(column, v);
        return stage_delete_row(table.name, encode_row_pk(table, key_row), *current->row_id);
    }

    auto row = row_by_pk(table.name, *map);
    if (!row) return kit_fail(std::move(row.error()));
    // Two layers: the result above fails when the read fails, while an empty optional here means
    // the read worked and found no row.
    if (!*row) return kit_fail(missing_row(table, *map));
    // By the time this returns, the dependents' writes and the row's own delete are recorded. What
    // is left is the engine delete of the returned ids, and skipping it would leave the overlay
    // and the engine disagreeing.
    auto row_ids = delete_with_actions(table, **row);
    if (!row_ids) return kit_fail(std::move(row_ids.error()));
    if (row_ids->empty()) return {};
    if (auto deleted = core::stage_delete_rows(*engine_txn_, table.name, *row_ids); !deleted) {
        return kit_fail(kit_error_from_core_error(deleted.error()));
    }
    return {};
}

// Works in a fixed order: plan, refuse on restricts, set-nulls, cascades, then the starting row.
// Dependents' engine writes are staged here, but the starting row's ids are returned, so that
// delete_where can gather them over many rows into one engine call. The caller must stage them.
KitResult<std::vector<uint64_t>> KitTransaction::delete_with_actions(const Table& start, const KitRow& row) {
    const Schema& schema = db_->schema();
    const std::string start_pk = encode_row_pk(start, row.values);
    auto plan = plan_delete(*this, start.name, start_pk);
    if (!plan) return kit_fail(std::move(plan.error()));

    // Restricts are judged before the first write below. Two entries give a message such as
    // "delete restricted by orders.fk_a, notes.fk_b".
    if (!plan->restricts.empty()) {
        std::string list;
        for (const PlannedRestrict& entry : plan->restricts) {
            if (!list.empty()) list += ", ";
            list += entry.table + "." + entry.foreign_key;
        }
        return kit_fail(KitError::with_message(KitErrorKind::Restrict, "delete restricted by " + list));
    }

    for (const PlannedSetNull& entry : plan->set_nulls) {
        const auto found = plan->rows.find(planned_row_key(entry.table, entry.pk));
        if (found == plan->rows.end()) continue;
        const Table* table = schema.table(entry.table);
        if (table == nullptr) return kit_fail(integrity("table " + entry.table + " not found"));
        const KitRow& old_row = found->second;
        // A copy, because the old values are still needed to release the unique keys and remove
        // the engine row.
        json::JsonObject new_row = old_row.values;
        for (const std::string& name : entry.columns) {
            const Column* column = table->column(name);
            if (column == nullptr) return kit_fail(integrity("set-null column " + name + " not found"));
            // A set-null that the column cannot take counts as a restricting reference, hence the
            // Restrict kind.
            if (!column->nullable) {
                return kit_fail(KitError::with_message(KitErrorKind::Restrict, "set-null on non-nullable column " + name));
            }
            set_member(new_row, name, json::JsonValue(nullptr));
        }
        if (auto invalid = table->validate_row(new_row)) return kit_fail(kit_error_from_schema_error(*invalid));
        // The old values' unique keys are released before the new values' keys are claimed further
        // down, so the row does not meet its own former claim.
        if (auto released = release_unique_keys(*this, *table, old_row.values); !released) {
            return kit_fail(std::move(released.error()));
        }
        auto cells = row_to_cells(*table, new_row);
        if (!cells) return kit_fail(std::move(cells.error()));
        // The row is rewritten as a removal and an insert rather than an engine update. The
        // removal comes first, as both carry the same key.
        if (auto removed = remove_engine_row(*this, *table, old_row.values, old_row.row_id); !removed) {
            return kit_fail(std::move(removed.error()));
        }
        if (auto put = core::stage_insert(*engine_txn_, table->name, std::move(*cells)); !put) {
            return kit_fail(kit_error_from_core_error(put.error()));
        }
        if (auto claimed = claim_unique_keys(*this, *table, new_row, nullptr); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
        // The last argument says the key has all its parts, which insert_row works out for its
        // rows as `complete`.
        if (auto claimed = claim_composite_pk(*this, *table, new_row, true); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
        // Recorded after the engine writes and claims have succeeded. This moves new_row away, so
        // nothing may read it afterwards.
        append_staged_write(staged::Update{table->name, entry.pk, std::move(new_row), old_row.row_id});
    }

    // Every cascaded row, of the starting table too (a cascaded row of the
    // same table left behind would refer to a deleted row); the starting row
    // is the plan's last entry.
    for (std::size_t i = 0; i + 1 < plan->cascades.size(); ++i) {
        // With cascades [a, b, start] the loop handles a and b. Comparing i + 1 with the size also
        // keeps an empty list from wrapping around, as size() - 1 would.
        const PlannedRow& entry = plan->cascades[i];
        const Table* table = schema.table(entry.table);
        if (table == nullptr) return kit_fail(integrity("table " + entry.table + " not found"));
        const auto found = plan->rows.find(planned_row_key(entry.table, entry.pk));
        if (found == plan->rows.end()) continue;
        if (auto released = release_unique_keys(*this, *table, found->second.values); !released) {
            return kit_fail(std::move(released.error()));
        }
        if (auto removed = remove_engine_row(*this, *table, found->second.values, found->second.row_id); !removed) {
            return kit_fail(std::move(removed.error()));
        }
        append_staged_write(staged::Delete{table->name, entry.pk});
    }

    if (auto released = release_unique_keys(*this, start, row.values); !released) {
        return kit_fail(std::move(released.error()));
    }
    // The counterpart of touch_parent_guards, which the writes of referring rows call for their
    // parents.
    if (auto guarded = touch_row_guard(*this, start.name, pk_components(start, row.values)); !guarded) {
        return kit_fail(std::move(guarded.error()));
    }
    // Yields the ids to delete instead of staging the delete as remove_engine_row does for
    // cascaded rows. It is asked before the delete is recorded, while the overlay still shows the
    // row.
    auto removal = engine_removal(*this, start, row.values, row.row_id);
    if (!removal) return kit_fail(std::move(removal.error()));
    append_staged_write(staged::Delete{start.name, start_pk});
    return std::move(*removal);
}

}  // namespace rerazuder::kit
