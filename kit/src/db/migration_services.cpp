#include "kit/src/db/migration_services.h"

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
        uint16_t column_id = 0;
        if (*there) {
            column_id = **there;
        } else {
            auto added = core::add_table_column(*db.engine(), table, column, std::move(type), flags, std::nullopt);
            if (!added) return kit_fail(kit_error_from_core_error(added.error()));
            column_id = added->column_id;
        }
        // The kit's column takes the id the engine gave it, so rows written
        // through the kit land in the engine's column.
        std::vector<Table> tables = db.schema().tables();
        for (Table& kit_table : tables) {
            if (kit_table.name != table) continue;
            for (Column& kit_column : kit_table.columns) {
                if (kit_column.name == column) kit_column.id = column_id;
            }
        }
        auto schema = Schema::from_tables(std::move(tables));
        if (!schema) return kit_fail(KitError::with_message(KitErrorKind::Migration, schema.error().message()));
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

const MigrationServices& unavailable_migration_services() {
    static const UnavailableMigrationServices services;
    return services;
}

const MigrationServices& kit_migration_services() {
    static const KitMigrationServices services;
    return services;
}

}  // namespace rerazuder::kit
