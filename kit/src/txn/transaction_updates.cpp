// Updates and upserts of a kit transaction. An update takes the simple road
// (the stored row's cells patched in the engine) only for a table whose
// rows none of the kit's bookkeeping depends on; both roads validate the new
// row and check the foreign keys whose columns it changes and their parent
// guards. A key change of a row that other rows refer to is refused, and
// rewrites the old key's guard as a delete does; a composite key change
// moves its unique-key claim. An upsert whose set changes the key moves the
// row the same way.

#include <span>
#include <unordered_set>

#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/upserts.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/conditions.h"
#include "kit-core/include/values.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/delete_plan.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

bool generated_now(const Column& column) {
    return column.generated && column.default_value && column.default_value->kind == ColumnDefaultKind::Now;
}

std::unordered_set<std::string> member_names(const json::JsonObject& object) {
    std::unordered_set<std::string> names;
    for (const json::JsonMember& member : object) names.insert(member.key);
    return names;
}

// Whether the patch leaves every unique constraint's columns as the stored
// row holds them (none named, none refreshed on each write): each key is then
// the one the row already owns, so none is checked or claimed again.
bool keeps_unique_columns(const Table& table, const json::JsonObject& patch) {
    for (const UniqueConstraint& constraint : table.unique_constraints) {
        for (const std::string& name : constraint.columns) {
            if (patch.find(name) != nullptr) return false;
            const Column* column = table.column(name);
            if (column != nullptr && generated_now(*column)) return false;
        }
    }
    return true;
}

// The column's cell among `cells` as a row's JSON shows it; null when none
// is there.
KitResult<json::JsonValue> cell_as_json(std::span<const core::Cell> cells, const Column& column) {
    json::JsonValue shown(nullptr);
    for (const core::Cell& cell : cells) {
        if (cell.column_id != column.id) continue;
        auto value = cell_value_to_json(cell.value, column.storage_type);
        if (!value) return kit_fail(std::move(value.error()));
        shown = std::move(*value);
    }
    return shown;
}

}  // namespace

KitResult<json::JsonObject> KitTransaction::update(std::string_view name, const json::JsonValue& key,
                                                   const json::JsonObject& patch) {
    auto found_table = kit_table(name);
    if (!found_table) return kit_fail(std::move(found_table.error()));
    const Table& table = **found_table;
    auto map = pk_from_json(key, table);
    if (!map) return kit_fail(std::move(map.error()));

    bool patches_key = false;
    for (const json::JsonMember& member : patch) {
        for (const std::string& column : table.primary_key) patches_key = patches_key || member.key == column;
    }
    const bool full = !table.unique_constraints.empty() || !table.check_constraints.empty() ||
                      table.primary_key.size() != 1 || referenced_by_other_table(db_->schema(), table.name) ||
                      overlay(table.name) != nullptr || patches_key;

    if (!full) {
        const Column* key_column = table.column(table.primary_key.front());
        if (key_column == nullptr) {
            return kit_fail(KitError::validation("primary key column " + table.primary_key.front() + " not found"));
        }
        json::JsonValue key_value(nullptr);
        for (const auto& [column, v] : *map) {
            if (column == key_column->name) key_value = v;
        }
        auto key_cell = json_to_cell_value(key_value, key_column->storage_type);
        if (!key_cell) return kit_fail(std::move(key_cell.error()));
        auto changes = patch_to_cells(patch, table);
        if (!changes) return kit_fail(std::move(changes.error()));
        NowReading now;
        for (const Column& column : table.columns) {
            if (!generated_now(column) || patch.contains(column.name)) continue;
            auto cell = json_to_cell_value(now.value_for(column), column.storage_type);
            if (!cell) return kit_fail(std::move(cell.error()));
            changes->push_back(core::Cell{static_cast<uint16_t>(column.id), std::move(*cell)});
        }
        auto at = core::staging_read_point(*engine_txn_);
        if (!at) return kit_fail(kit_error_from_core_error(at.error()));
        auto current = db_->lookup_row_by_pk(table.name, core::value_key_bytes(*key_cell), *at);
        if (!current) return kit_fail(std::move(current.error()));
        if (!current->row_id || !current->live_at_snapshot) return kit_fail(missing_row(table, *map));
        const std::optional<uint64_t> row_id = current->row_id;
        std::optional<std::vector<core::Cell>> stored;
        {
            auto handle = core::table_handle(*db_->engine(), table.name);
            if (!handle) return kit_fail(kit_error_from_core_error(handle.error()));
            core::TableLockGuard guard = core::lock_table(*handle);
            auto visible = core::visible_row_cells(*engine_txn_, guard.table(), *row_id);
            if (!visible) return kit_fail(kit_error_from_core_error(visible.error()));
            stored = std::move(*visible);
        }
        if (!stored) return kit_fail(missing_row(table, *map));
        // The stored row's foreign-key columns, for the keys the patch leaves alone.
        json::JsonObject old_keys;
        for (const ForeignKey& fk : table.foreign_keys) {
            for (const std::string& name : fk.columns) {
                const Column* column = table.column(name);
                if (column == nullptr || old_keys.contains(name)) continue;
                auto shown = cell_as_json(*stored, *column);
                if (!shown) return kit_fail(std::move(shown.error()));
                old_keys.insert(name, std::move(*shown));
            }
        }
        std::vector<core::Cell> cells = core::overlay_cells(std::move(*stored), *changes);
        json::JsonObject new_row;
        for (const Column& column : table.columns) {
            auto shown = cell_as_json(cells, column);
            if (!shown) return kit_fail(std::move(shown.error()));
            new_row.insert(column.name, std::move(*shown));
        }
        if (auto invalid = table.validate_row(new_row)) return kit_fail(kit_error_from_schema_error(*invalid));
        if (auto parent = check_foreign_keys(*this, table, new_row, nullptr, &old_keys); !parent) {
            return kit_fail(std::move(parent.error()));
        }
        if (auto guarded = touch_parent_guards(*this, table, new_row, &old_keys); !guarded) {
            return kit_fail(std::move(guarded.error()));
        }
        // The stored row's delete goes with the put, as on the full road, so
        // a later delete of the row in this transaction takes both back.
        if (auto deleted = core::stage_delete_rows(*engine_txn_, table.name, {*row_id}); !deleted) {
            return kit_fail(kit_error_from_core_error(deleted.error()));
        }
        if (auto put = core::stage_insert(*engine_txn_, table.name, std::move(cells)); !put) {
            return kit_fail(kit_error_from_core_error(put.error()));
        }
        json::JsonObject key_row;
        for (const auto& [column, v] : *map) key_row.insert(column, v);
        append_staged_write(staged::Update{table.name, encode_row_pk(table, key_row), new_row, *row_id});
        return new_row;
    }

    auto current = row_by_pk(table.name, *map);
    if (!current) return kit_fail(std::move(current.error()));
    if (!*current) return kit_fail(missing_row(table, *map));
    const KitRow& old_row = **current;
    json::JsonObject new_row = old_row.values;
    for (const json::JsonMember& member : patch) {
        if (table.column(member.key) != nullptr) set_member(new_row, member.key, member.value);
    }
    refresh_generated_now_columns(new_row, member_names(patch), table.columns);
    if (auto invalid = table.validate_row(new_row)) return kit_fail(kit_error_from_schema_error(*invalid));

    const std::string old_pk = encode_row_pk(table, old_row.values);
    const std::string new_pk = encode_row_pk(table, new_row);
    const bool key_changed = !same_pk(table, old_row.values, new_row);
    if (key_changed) {
        // The kit's foreign keys carry only a delete action: a referenced
        // key that moved would leave its referencing rows dangling.
        auto refs = referencing_rows(*this, table, old_pk);
        if (!refs) return kit_fail(std::move(refs.error()));
        if (!refs->empty()) {
            std::string list;
            for (const ReferencingRow& ref : *refs) {
                if (!list.empty()) list += ", ";
                list += ref.table + "." + ref.foreign_key->name;
            }
            return kit_fail(KitError::with_message(KitErrorKind::Restrict, "primary key change restricted by " + list));
        }
        // The put of the new key would replace a row already holding it.
        bool taken = false;
        if (table.primary_key.size() == 1) {
            PrimaryKeyMap new_key{{table.primary_key.front(), *new_row.find(table.primary_key.front())}};
            auto exists = pk_exists(table.name, new_key);
            if (!exists) return kit_fail(std::move(exists.error()));
            taken = *exists;
        } else if (key_complete(table, new_row)) {
            auto exists = composite_pk_taken(*this, table, new_row);
            if (!exists) return kit_fail(std::move(exists.error()));
            taken = *exists;
        }
        if (taken) {
            return kit_fail(KitError::with_message(KitErrorKind::Duplicate, "primary key " + describe_row_pk(table, new_row) + " on " + table.name));
        }
    }
    const bool unique_kept = keeps_unique_columns(table, patch);
    if (!unique_kept) {
        if (auto unique = check_unique_conflicts(*this, table, new_row, &old_row.values, nullptr); !unique) {
            return kit_fail(std::move(unique.error()));
        }
    }
    if (auto parent = check_foreign_keys(*this, table, new_row, nullptr, &old_row.values); !parent) {
        return kit_fail(std::move(parent.error()));
    }
    if (key_changed && referenced_by_any_table(db_->schema(), table.name)) {
        // The old key goes away as in a delete: a concurrent writer that
        // found it and gave it a child rewrote its guard too, so only one
        // of the two commits.
        if (auto guarded = touch_row_guard(*this, table.name, pk_components(table, old_row.values)); !guarded) {
            return kit_fail(std::move(guarded.error()));
        }
    }
    if (key_changed) {
        // Every key the row owns moves to the new owner string.
        if (auto released = release_unique_keys(*this, table, old_row.values); !released) {
            return kit_fail(std::move(released.error()));
        }
        if (auto claimed = claim_unique_keys(*this, table, new_row, nullptr); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
        if (auto claimed = claim_composite_pk(*this, table, new_row, key_complete(table, new_row)); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
    } else if (!unique_kept) {
        if (auto claimed = claim_unique_keys(*this, table, new_row, &old_row.values); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
    }
    if (auto guarded = touch_parent_guards(*this, table, new_row, &old_row.values); !guarded) {
        return kit_fail(std::move(guarded.error()));
    }
    auto cells = row_to_cells(table, new_row);
    if (!cells) return kit_fail(std::move(cells.error()));
    if (auto removed = remove_engine_row(*this, table, old_row.values, old_row.row_id); !removed) {
        return kit_fail(std::move(removed.error()));
    }
    if (auto put = core::stage_insert(*engine_txn_, table.name, std::move(*cells)); !put) {
        return kit_fail(kit_error_from_core_error(put.error()));
    }
    append_staged_write(staged::Update{table.name, old_pk, new_row, old_row.row_id});
    return new_row;
}

KitResult<json::JsonObject> KitTransaction::upsert(std::string_view name, json::JsonObject row,
                                                   const OnConflict& on_conflict,
                                                   const std::vector<std::string>& returning) {
    auto found_table = kit_table(name);
    if (!found_table) return kit_fail(std::move(found_table.error()));
    const Table table = **found_table;
    if (auto defaulted = apply_kit_defaults(*db_, table, row); !defaulted) return kit_fail(std::move(defaulted.error()));
    if (auto invalid = table.fill_and_validate_row(row)) return kit_fail(kit_error_from_schema_error(*invalid));
    PrimaryKeyMap key;
    for (const std::string& column : table.primary_key) {
        const json::JsonValue* value = row.find(column);
        key.emplace_back(column, value ? *value : json::JsonValue(nullptr));
    }
    auto existing = row_by_pk(table.name, key);
    if (!existing) return kit_fail(std::move(existing.error()));

    if (!*existing) {
        if (auto unique = check_unique_conflicts(*this, table, row, nullptr, nullptr); !unique) {
            return kit_fail(std::move(unique.error()));
        }
        if (auto parent = check_foreign_keys(*this, table, row, nullptr); !parent) return kit_fail(std::move(parent.error()));
        if (auto claimed = claim_unique_keys(*this, table, row, nullptr); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
        if (auto claimed = claim_composite_pk(*this, table, row, all_present_non_null(table.primary_key, row));
            !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
        if (auto guarded = touch_parent_guards(*this, table, row); !guarded) return kit_fail(std::move(guarded.error()));
        auto cells = row_to_cells(table, row);
        if (!cells) return kit_fail(std::move(cells.error()));
        std::optional<std::vector<core::Cell>> update_cells;
        if (on_conflict.do_update) {
            auto set = patch_to_cells(on_conflict.set, table);
            if (!set) return kit_fail(std::move(set.error()));
            update_cells = std::move(*set);
        }
        // The engine's own key lookup sees the snapshot only: once this
        // transaction wrote the table (a delete of this key, a truncate) the
        // kit's answer is the one to stage.
        if (overlay(table.name) != nullptr) {
            if (auto put = core::stage_insert(*engine_txn_, table.name, std::move(*cells)); !put) {
                return kit_fail(kit_error_from_core_error(put.error()));
            }
        } else if (auto staged = core::stage_upsert(*engine_txn_, table.name, std::move(*cells), update_cells);
                   !staged) {
            return kit_fail(kit_error_from_core_error(staged.error()));
        }
        json::JsonObject result = project_returning(row, returning);
        append_staged_write(staged::Insert{table.name, std::move(row)});
        return result;
    }

    const KitRow& old_row = **existing;
    if (!on_conflict.do_update) return project_returning(old_row.values, returning);

    // One row on both sides: the existing row with the set over it is what
    // the engine keeps, so it is what is checked, bookkept and returned.
    json::JsonObject new_row = old_row.values;
    std::unordered_set<std::string> set_names;
    std::vector<std::string> written;
    for (const json::JsonMember& member : on_conflict.set) {
        if (table.column(member.key) == nullptr) continue;
        set_member(new_row, member.key, member.value);
        if (set_names.insert(member.key).second) written.push_back(member.key);
    }
    refresh_generated_now_columns(new_row, set_names, table.columns);
    if (!same_pk(table, old_row.values, new_row)) {
        // A set that moves the key is the update of the existing row with
        // that patch: the row moves under update's key-change rules rather
        // than being written beside the one it replaces.
        auto moved = update(name, json::JsonValue(old_row.values), on_conflict.set);
        if (!moved) return kit_fail(std::move(moved.error()));
        return project_returning(*moved, returning);
    }
    for (const Column& column : table.columns) {
        if (generated_now(column) && !set_names.contains(column.name)) written.push_back(column.name);
    }
    if (auto invalid = table.validate_row(new_row)) return kit_fail(kit_error_from_schema_error(*invalid));
    const RowUniqueKeys new_keys = row_unique_keys(table, new_row);
    if (auto unique = check_unique_conflicts(*this, table, new_row, &old_row.values, nullptr, &new_keys); !unique) {
        return kit_fail(std::move(unique.error()));
    }
    if (auto parent = check_foreign_keys(*this, table, new_row, nullptr); !parent) return kit_fail(std::move(parent.error()));
    if (auto claimed = claim_unique_keys(*this, table, new_row, &old_row.values, &new_keys); !claimed) {
        return kit_fail(std::move(claimed.error()));
    }
    if (auto guarded = touch_parent_guards(*this, table, new_row); !guarded) return kit_fail(std::move(guarded.error()));
    auto cells = row_to_cells(table, new_row);
    if (!cells) return kit_fail(std::move(cells.error()));
    std::vector<core::Cell> update_cells;
    for (const std::string& column_name : written) {
        const Column* column = table.column(column_name);
        auto value = json_to_cell_value(*new_row.find(column_name), column->storage_type);
        if (!value) return kit_fail(std::move(value.error()));
        update_cells.push_back(core::Cell{static_cast<uint16_t>(column->id), std::move(*value)});
    }
    const std::string old_pk = encode_row_pk(table, old_row.values);
    if (has_staged_row(table.name, old_pk)) {
        // The engine does not see rows staged here; the kit replaces its own put.
        if (auto removed = remove_engine_row(*this, table, old_row.values, old_row.row_id); !removed) {
            return kit_fail(std::move(removed.error()));
        }
        if (auto put = core::stage_insert(*engine_txn_, table.name, std::move(*cells)); !put) {
            return kit_fail(kit_error_from_core_error(put.error()));
        }
    } else if (auto staged = core::stage_upsert(*engine_txn_, table.name, std::move(*cells), update_cells); !staged) {
        return kit_fail(kit_error_from_core_error(staged.error()));
    }
    json::JsonObject result = project_returning(new_row, returning);
    append_staged_write(staged::Update{table.name, old_pk, std::move(new_row), old_row.row_id});
    return result;
}

}  // namespace rerazuder::kit
