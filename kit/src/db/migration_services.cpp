#include "kit/src/db/migration_services.h"

#include <algorithm>

#include "core/include/catalog.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/ddl/table_column_addition.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/db/sql_worker.h"
#include "kit/src/db/stored_routines.h"

namespace rerazuder::kit {

namespace {

KitError unavailable(std::string_view text) { return KitError::with_message(KitErrorKind::Unsupported, std::string(text)); }

class UnavailableMigrationServices final : public MigrationServices {
public:
    KitResult<void> run_sql(KitDatabase&, const std::string&, bool) const override {
        return kit_fail(unavailable(kSqlUnavailableText));
    }
    KitResult<void> add_column(KitDatabase&, const std::string&, const std::string&, core::TypeId,
                               core::ColumnFlags) const override {
        return kit_fail(unavailable(kAddColumnUnavailableText));
    }
    KitResult<void> put_trigger(KitDatabase&, const platform::json::JsonValue&, bool) const override {
        return kit_fail(unavailable(kTriggersUnavailableText));
    }
    KitResult<void> put_procedure(KitDatabase&, const platform::json::JsonValue&, bool) const override {
        return kit_fail(unavailable(kProceduresUnavailableText));
    }
    KitResult<KitResult<void>> drop_trigger(KitDatabase&, const std::string&) const override {
        return kit_fail(unavailable(kTriggersUnavailableText));
    }
    KitResult<KitResult<void>> drop_procedure(KitDatabase&, const std::string&) const override {
        return kit_fail(unavailable(kProceduresUnavailableText));
    }
};

// The id of the engine's column of that name, type and flags: a rerun of a
// migration whose add was made before the run was cut short (its record
// never written) finds it there and takes it over. A column of that name
// that differs is left to the engine's add to refuse.
KitResult<std::optional<uint16_t>> column_already_added(const KitDatabase& db, const std::string& table,
                                                        const std::string& column, const core::TypeId& type,
                                                        core::ColumnFlags flags) {
    auto handle = core::table_handle(db.engine()->core(), table);
    if (!handle) return kit_fail(kit_error_from_core_error(handle.error()));
    const core::TableLockGuard guard = core::lock_table(*handle);
    for (const core::ColumnDef& def : guard.table().schema().columns) {
        if (def.name == column && def.ty == type && def.flags == flags && !def.default_value) {
            return std::optional<uint16_t>(def.id);
        }
    }
    return std::optional<uint16_t>();
}

class KitMigrationServices final : public MigrationServices {
public:
    KitResult<void> run_sql(KitDatabase& db, const std::string& sql, bool fresh_session) const override {
        auto ran = run_sql_statement_on_worker(db, sql);
        if (!ran) return kit_fail(std::move(ran.error()));
        if (fresh_session) return db.open_sql_session_for_migration();
        return {};
    }
    KitResult<void> add_column(KitDatabase& db, const std::string& table, const std::string& column,
                               core::TypeId type, core::ColumnFlags flags) const override {
        auto there = column_already_added(db, table, column, type, flags);
        if (!there) return kit_fail(std::move(there.error()));
        if (!*there) {
            auto added = core::add_table_column(*db.engine(), table, column, std::move(type), flags, std::nullopt);
            if (!added) return kit_fail(kit_error_from_core_error(added.error()));
        }
        // The kit's column takes the id the engine gave it, so rows written
        // through the kit land in the engine's column.
        auto schema = schema_on_engine_column_ids(*db.engine(), db.schema());
        if (!schema) return kit_fail(std::move(schema.error()));
        db.replace_schema(std::move(*schema));
        // The SQL session's providers carry the old layout.
        return db.open_sql_session_for_migration();
    }
    KitResult<void> put_trigger(KitDatabase& db, const platform::json::JsonValue& trigger, bool replace) const override {
        auto stored = put_trigger_document(db, trigger, replace, engine_stored_routines());
        if (!stored) return kit_fail(std::move(stored.error()));
        return {};
    }
    KitResult<void> put_procedure(KitDatabase& db, const platform::json::JsonValue& procedure,
                                  bool replace) const override {
        auto stored = put_procedure_document(db, procedure, replace, engine_stored_routines());
        if (!stored) return kit_fail(std::move(stored.error()));
        return {};
    }
    KitResult<KitResult<void>> drop_trigger(KitDatabase& db, const std::string& name) const override {
        // The engine's answer is handed back whole, a failure included.
        return KitResult<void>(engine_stored_routines().drop_trigger(db, name));
    }
    KitResult<KitResult<void>> drop_procedure(KitDatabase& db, const std::string& name) const override {
        // The engine's answer is handed back whole, a failure included.
        return KitResult<void>(engine_stored_routines().drop_procedure(db, name));
    }
};

}  // namespace

KitResult<Schema> schema_on_engine_column_ids(const core::Database& engine, const Schema& schema) {
    std::vector<Table> tables = schema.tables();
    engine.core().catalog().read([&](const core::Catalog& catalog) {
        for (Table& table : tables) {
            const core::CatalogEntry* entry = core::find_live_table(catalog.tables, table.name);
            if (entry == nullptr) continue;
            const std::vector<core::ColumnDef>& held = entry->schema.columns;
            uint32_t above = 0;
            for (const core::ColumnDef& def : held) above = std::max<uint32_t>(above, def.id);
            for (const Column& column : table.columns) above = std::max(above, column.id);
            const auto held_as = [&](const Column& column) {
                return std::find_if(held.begin(), held.end(),
                                    [&](const core::ColumnDef& def) { return def.name == column.name; });
            };
            std::vector<uint32_t> claimed;
            for (const Column& column : table.columns) {
                if (auto def = held_as(column); def != held.end()) claimed.push_back(def->id);
            }
            for (Column& column : table.columns) {
                if (auto def = held_as(column); def != held.end()) {
                    column.id = def->id;
                } else if (std::find(claimed.begin(), claimed.end(), column.id) != claimed.end()) {
                    // Not added yet, under the id of a column the kit has
                    // by name: a fresh one keeps its rows apart.
                    column.id = ++above;
                }
            }
        }
    });
    auto mapped = Schema::from_tables(std::move(tables));
    if (!mapped) return kit_fail(KitError::with_message(KitErrorKind::Migration, mapped.error().message()));
    return std::move(*mapped);
}

const MigrationServices& unavailable_migration_services() {
    static const UnavailableMigrationServices services;
    return services;
}

const MigrationServices& kit_migration_services() {
    static const KitMigrationServices services;
    return services;
}

}  // namespace rerazuder::kit
