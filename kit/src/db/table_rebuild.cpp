#include "kit/src/db/table_rebuild.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/include/catalog.h"
#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/committed_write_index.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/upserts.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/ddl/building_tables.h"
#include "core/include/database/database_core.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/table_lookup.h"
#include "core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/key_encoding.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/migration.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"
#include "kit/src/txn/write_rules.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

constexpr uint16_t kUqKey = 1, kUqConstraint = 2, kUqOwnerTable = 3;
constexpr uint16_t kRgKey = 1, kRgVersion = 4;

KitError migration_error(std::string message) {
    return KitError::with_message(KitErrorKind::Migration, std::move(message));
}

// An armed point fails the step as the storage failure it stands for.
KitResult<void> at_fault_point(std::string_view name) {
    if (auto fault = core::consult_fault_point(name); !fault) return kit_fail(kit_error_from_core_error(fault.error()));
    return {};
}

core::Value text_value(std::string_view text) {
    return core::Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
}

KitResult<void> commit(core::CoreTransaction& txn) {
    if (auto committed = core::commit_transaction(txn); !committed) {
        return kit_fail(kit_error_from_core_error(committed.error()));
    }
    return {};
}

// The rebuilding table's name: the engine's reserved prefix keeps it out of
// every user table's way and tells open to drop a leftover.
std::string free_rebuild_name(const KitDatabase& db, const std::string& table) {
    const core::DatabaseCore& core = db.engine()->core();
    for (uint64_t counter = 0;; ++counter) {
        std::string name = std::string(core::kBuildingTablePrefix) + "kit_rebuild_" + table + "_" + std::to_string(counter);
        if (!core::table_id_by_name(core, name) && !core::building_table_id_by_name(core, name)) return name;
    }
}

}  // namespace

KitResult<std::vector<core::Row>> read_table_rows(const KitDatabase& db, std::string_view table) {
    auto at = core::current_read_point(db.engine()->core());
    if (!at) return kit_fail(kit_error_from_core_error(at.error()));
    return db.scan_rows(table, *at);
}

KitResult<std::vector<KitRow>> read_kit_rows(const KitDatabase& db, const Table& table) {
    auto rows = read_table_rows(db, table.name);
    if (!rows) return kit_fail(std::move(rows.error()));
    std::vector<KitRow> out;
    out.reserve(rows->size());
    for (const core::Row& row : *rows) {
        auto kit = kit_row_from_engine(table, row);
        if (!kit) return kit_fail(std::move(kit.error()));
        out.push_back(std::move(*kit));
    }
    return out;
}

KitResult<void> rebuild_table(const KitDatabase& db, const Table& table) {
    const core::DatabaseCore& core = db.engine()->core();
    auto table_id = core::table_id_by_name(core, table.name);
    if (!table_id) return kit_fail(kit_error_from_core_error(table_id.error()));
    // The pinned read point keeps the record of later commits to the table
    // until the replacement has looked at it.
    core::CoreTransaction pinned = core::begin_default_transaction(db.engine());
    auto at = core::staging_read_point(pinned);
    if (!at) return kit_fail(kit_error_from_core_error(at.error()));
    auto rows = db.scan_rows(table.name, *at);
    if (!rows) return kit_fail(std::move(rows.error()));
    auto schema = engine_table_schema(table);
    if (!schema) return kit_fail(std::move(schema.error()));
    const std::string building = free_rebuild_name(db, table.name);
    if (auto fault = at_fault_point("kit.rebuild.create"); !fault) return fault;
    if (auto created = core::create_rebuilding_table(*db.engine(), building, table.name, "kit-migration-rebuild",
                                                     std::move(*schema));
        !created) {
        return kit_fail(kit_error_from_core_error(created.error()));
    }
    // From here a failure drops the rebuilding table; the old table was
    // never touched.
    auto abandon = [&](KitError error) -> KitResult<void> {
        (void)core::drop_ctas_building_table(*db.engine(), building);
        return kit_fail(std::move(error));
    };

    core::CoreTransaction txn = core::begin_default_transaction(db.engine());
    std::vector<std::vector<core::Cell>> copies;
    copies.reserve(rows->size());
    for (core::Row& row : *rows) {
        std::vector<core::Cell> cells;
        cells.reserve(table.columns.size());
        for (const Column& column : table.columns) {
            const auto cell = row.columns.find(static_cast<uint16_t>(column.id));
            cells.push_back(core::Cell{static_cast<uint16_t>(column.id),
                                       cell == row.columns.end() ? core::Value::null() : std::move(cell->second)});
        }
        copies.push_back(std::move(cells));
    }
    if (auto staged = core::stage_building_table_row_batch(txn, building, std::move(copies)); !staged) {
        return abandon(kit_error_from_core_error(staged.error()));
    }
    if (auto fault = at_fault_point("kit.rebuild.copy"); !fault) return abandon(std::move(fault.error()));
    if (auto committed = commit(txn); !committed) return abandon(std::move(committed.error()));
    if (auto fault = at_fault_point("kit.rebuild.replace"); !fault) return abandon(std::move(fault.error()));

    // Checked at the replacement's commit point, where no other commit can
    // come in between: a row committed after the read would be lost.
    const uint64_t read_epoch = at->epoch;
    const uint64_t id = *table_id;
    const core::DurableWriteHook unchanged = [&core, read_epoch, id, &table]() -> core::Result<void> {
        const core::ConflictKey key = core::ConflictKey::table(id);
        if (core.committed_writes().has_conflict_since(std::span<const core::ConflictKey>(&key, 1), read_epoch)) {
            return core::fail(core::Error::conflict("table " + table.name + " took commits while it was rebuilt"));
        }
        return {};
    };
    if (auto replaced = core::replace_table_with_rebuilt(*db.engine(), building, table.name, std::nullopt, unchanged);
        !replaced) {
        return abandon(kit_error_from_core_error(replaced.error()));
    }
    return {};
}

KitResult<void> backfill_unique_keys(const KitDatabase& db, const std::string& table_name,
                                     const std::string& constraint_name) {
    const Table* table = db.schema().table(table_name);
    if (table == nullptr) return kit_fail(migration_error("add_unique: table " + table_name + " not found in schema"));
    const auto constraint = std::find_if(table->unique_constraints.begin(), table->unique_constraints.end(),
                                         [&](const UniqueConstraint& c) { return c.name == constraint_name; });
    if (constraint == table->unique_constraints.end()) {
        return kit_fail(migration_error("add_unique: unique constraint " + constraint_name + " not found on table " +
                                        table_name));
    }
    auto rows = read_kit_rows(db, *table);
    if (!rows) return kit_fail(std::move(rows.error()));
    std::vector<std::pair<std::string, std::string>> keys;  // key, owner pk, in row order
    std::map<std::string, std::string> owner_of;
    for (const KitRow& row : *rows) {
        auto key = unique_key_for_constraint(*table, *constraint, row.values);
        if (!key) continue;
        const std::string pk = encode_row_pk(*table, row.values);
        const auto [at, fresh] = owner_of.emplace(*key, pk);
        if (!fresh) {
            if (at->second != pk) {
                return kit_fail(migration_error("cannot add unique constraint " + constraint_name + " on " + table_name +
                                                ": existing rows violate it"));
            }
            continue;
        }
        keys.emplace_back(*key, pk);
    }
    auto stored = read_table_rows(db, kUniqueKeysTable);
    if (!stored) return kit_fail(std::move(stored.error()));
    std::set<std::string> present;
    for (const core::Row& row : *stored) present.insert(row_text(row, kUqKey).value_or(""));
    const std::string now = utc_timestamp_text();
    if (!keys.empty()) {
        if (auto made = ensure_kit_internal_table(*db.engine(), kUniqueKeysTable); !made) return made;
    }
    core::CoreTransaction txn = core::begin_default_transaction(db.engine());
    for (const auto& [key, pk] : keys) {
        if (present.contains(key)) continue;
        std::vector<core::Cell> cells = {{kUqKey, text_value(key)},
                                         {kUqConstraint, text_value(constraint_name)},
                                         {kUqOwnerTable, text_value(table_name)},
                                         {4, text_value(pk)},
                                         {5, text_value(now)}};
        if (auto put = core::stage_insert(txn, kUniqueKeysTable, std::move(cells)); !put) {
            return kit_fail(kit_error_from_core_error(put.error()));
        }
    }
    return commit(txn);
}

KitResult<void> backfill_foreign_key(const KitDatabase& db, const std::string& table_name, const std::string& fk_name) {
    const Schema& schema = db.schema();
    const Table* table = schema.table(table_name);
    if (table == nullptr) {
        return kit_fail(migration_error("add_foreign_key: table " + table_name + " not found in schema"));
    }
    const auto fk = std::find_if(table->foreign_keys.begin(), table->foreign_keys.end(),
                                 [&](const ForeignKey& f) { return f.name == fk_name; });
    if (fk == table->foreign_keys.end()) {
        return kit_fail(migration_error("add_foreign_key: foreign key " + fk_name + " not found on table " + table_name));
    }
    const Table* parent = schema.table(fk->references_table);
    if (parent == nullptr) {
        return kit_fail(
            migration_error("add_foreign_key: referenced table " + fk->references_table + " not found in schema"));
    }
    auto children = read_kit_rows(db, *table);
    if (!children) return kit_fail(std::move(children.error()));
    auto parents = read_kit_rows(db, *parent);
    if (!parents) return kit_fail(std::move(parents.error()));
    std::set<std::string> parent_keys;
    for (const KitRow& row : *parents) parent_keys.insert(encode_row_pk(*parent, row.values));

    std::vector<std::string> referenced;
    std::set<std::string> seen;
    const std::size_t pairs = std::min(fk->columns.size(), parent->primary_key.size());
    for (const KitRow& row : *children) {
        const bool all_set = std::all_of(fk->columns.begin(), fk->columns.end(), [&](const std::string& name) {
            const json::JsonValue* value = row.values.find(name);
            return value != nullptr && !value->is_null();
        });
        if (!all_set) continue;
        std::vector<KeyComponent> components;
        for (std::size_t i = 0; i < pairs; ++i) {
            const Column* column = parent->column(parent->primary_key[i]);
            auto component = column ? key_component_for(*column, row.values.find(fk->columns[i])) : std::nullopt;
            components.push_back(component ? std::move(*component) : KeyComponent(KeyNull{}));
        }
        std::string key = pk_key(components);
        if (!parent_keys.contains(key)) {
            return kit_fail(KitError::with_message(KitErrorKind::ForeignKey, fk_name + " references missing parent " +
                                                                                 parent->name + "(" + key + ")"));
        }
        if (seen.insert(key).second) referenced.push_back(std::move(key));
    }

    auto guards = read_table_rows(db, kRowGuardsTable);
    if (!guards) return kit_fail(std::move(guards.error()));
    const std::string now = utc_timestamp_text();
    if (!referenced.empty()) {
        if (auto made = ensure_kit_internal_table(*db.engine(), kRowGuardsTable); !made) return made;
    }
    core::CoreTransaction txn = core::begin_default_transaction(db.engine());
    for (const std::string& key : referenced) {
        const std::string guard = row_guard_key(parent->name, key);
        int64_t version = 1;
        for (const core::Row& row : *guards) {
            if (row_text(row, kRgKey) != guard) continue;
            const auto cell = row.columns.find(kRgVersion);
            if (cell != row.columns.end() && cell->second.kind() == core::ValueKind::Int64) {
                version = cell->second.as_int64() + 1;
            }
            if (auto deleted = core::stage_delete_rows(txn, kRowGuardsTable, {row.row_id.value}); !deleted) {
                return kit_fail(kit_error_from_core_error(deleted.error()));
            }
        }
        std::vector<core::Cell> cells = {{kRgKey, text_value(guard)},
                                         {2, text_value(parent->name)},
                                         {3, text_value(key)},
                                         {kRgVersion, core::Value::int64(version)},
                                         {5, text_value(now)}};
        if (auto put = core::stage_insert(txn, kRowGuardsTable, std::move(cells)); !put) {
            return kit_fail(kit_error_from_core_error(put.error()));
        }
    }
    return commit(txn);
}

KitResult<void> delete_internal_rows(const KitDatabase& db, std::string_view internal, uint16_t column,
                                     std::string_view text, const std::function<bool(const core::Row&)>& also) {
    auto rows = read_table_rows(db, internal);
    if (!rows) return kit_fail(std::move(rows.error()));
    std::vector<uint64_t> row_ids;
    for (const core::Row& row : *rows) {
        if (row_text(row, column).value_or("") != text) continue;
        if (also && !also(row)) continue;
        row_ids.push_back(row.row_id.value);
    }
    if (row_ids.empty()) return {};
    core::CoreTransaction txn = core::begin_default_transaction(db.engine());
    if (auto deleted = core::stage_delete_rows(txn, internal, row_ids); !deleted) {
        return kit_fail(kit_error_from_core_error(deleted.error()));
    }
    return commit(txn);
}

KitResult<void> prune_unique_keys(const KitDatabase& db, const Table& table) {
    std::set<std::string> declared;
    for (const UniqueConstraint& constraint : table.unique_constraints) declared.insert(constraint.name);
    return delete_internal_rows(db, kUniqueKeysTable, kUqOwnerTable, table.name, [&](const core::Row& row) {
        return !declared.contains(row_text(row, kUqConstraint).value_or(""));
    });
}

}  // namespace rerazuder::kit
