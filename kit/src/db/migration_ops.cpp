#include "kit/src/db/migration_ops.h"

#include <algorithm>

#include "core/include/catalog.h"
#include "core/include/database/catalog_access.h"
#include "core/include/ddl/building_tables.h"
#include "core/include/ddl/column_backfill.h"
#include "core/include/ddl/table_drop.h"
#include "core/include/ddl/table_index_build_steps.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/index.h"
#include "kit-core/include/schema/migration.h"
#include "kit-core/include/schema/storage_type.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/db/stored_routines.h"
#include "kit/src/db/table_rebuild.h"

namespace rerazuder::kit {

namespace {

constexpr uint16_t kUniqueOwnerTable = 3, kUniqueConstraint = 2, kGuardTable = 2;

KitError migration_error(std::string message) {
    return KitError::with_message(KitErrorKind::Migration, std::move(message));
}

core::ColumnFlags migration_flags(const Table& table, const Column& column) {
    core::ColumnFlags flags;
    if (column.nullable) flags.bits |= 0x01;
    if (table.is_primary_key_column(column)) flags.bits |= 0x02;
    if (column.encrypted) flags.bits |= 0x04;
    if (column.encrypted_indexable) flags.bits |= 0x08;
    return flags;
}

bool has_index(const Table& table, const std::string& name) {
    return std::any_of(table.indexes.begin(), table.indexes.end(), [&](const Index& index) { return index.name == name; });
}

KitResult<void> create_table(KitDatabase& db, const MigrationOp& op) {
    const Table* table = db.schema().table(op.name);
    if (table == nullptr || core::table_id_by_name(db.engine()->core(), op.name)) return {};
    auto schema = engine_table_schema(*table);
    if (!schema) return kit_fail(std::move(schema.error()));
    if (auto created = core::create_user_table(*db.engine(), op.name, std::move(*schema)); !created) {
        return kit_fail(kit_error_from_core_error(created.error()));
    }
    return {};
}

KitResult<void> drop_table(KitDatabase& db, const MigrationOp& op) {
    // A table that is not there is as dropped as it gets; its bookkeeping
    // rows go either way.
    (void)core::drop_table(*db.engine(), op.name, false);
    if (auto keys = delete_internal_rows(db, kUniqueKeysTable, kUniqueOwnerTable, op.name); !keys) return keys;
    return delete_internal_rows(db, kRowGuardsTable, kGuardTable, op.name);
}

KitResult<void> add_column(KitDatabase& db, const MigrationOp& op, const MigrationServices& services) {
    const Table* table = db.schema().table(op.table);
    const Column* column = table ? table->column(op.member) : nullptr;
    if (column == nullptr) return {};
    return services.add_column(db, op.table, column->name, engine_type_of(column->storage_type, 0),
                               migration_flags(*table, *column));
}

KitResult<void> drop_column(KitDatabase& db, const MigrationOp& op) {
    const Table* table = db.schema().table(op.table);
    if (table == nullptr) return kit_fail(migration_error("drop_column: table " + op.table + " not found in schema"));
    if (table->column(op.member) != nullptr) {
        return kit_fail(migration_error("drop_column: target schema still contains " + op.table + "." + op.member));
    }
    if (auto rebuilt = rebuild_table(db, *table); !rebuilt) return rebuilt;
    return prune_unique_keys(db, *table);
}

KitResult<void> alter_column(KitDatabase& db, const MigrationOp& op) {
    const Table* table = db.schema().table(op.table);
    if (table == nullptr) return kit_fail(migration_error("table " + op.table + " not found"));
    std::vector<core::ColumnDef> current;
    {
        auto handle = core::table_handle(*db.engine(), op.table);
        if (!handle) return kit_fail(kit_error_from_core_error(handle.error()));
        core::TableLockGuard guard = core::lock_table(*handle);
        current = guard.table().schema().columns;
    }
    const Column* target = table->column(op.member);
    if (target == nullptr) {
        const auto engine_column = std::find_if(current.begin(), current.end(),
                                                [&](const core::ColumnDef& c) { return c.name == op.member; });
        if (engine_column == current.end()) {
            return kit_fail(migration_error("column " + op.table + "." + op.member +
                                            " not found in current or target schema"));
        }
        for (const Column& column : table->columns) {
            if (column.id == engine_column->id) target = &column;
        }
        if (target == nullptr) {
            return kit_fail(migration_error("target column for " + op.table + "." + op.member + " with id " +
                                            std::to_string(engine_column->id) + " not found"));
        }
    }
    std::string current_name = op.member;
    for (const core::ColumnDef& column : current) {
        if (column.id == target->id) current_name = column.name;
    }
    core::ColumnChange change;
    change.name = target->name;
    change.ty = engine_type_of(target->storage_type, 0);
    change.flags = migration_flags(*table, *target);
    change.default_value = std::optional<core::DefaultExpr>();
    if (target->embedding_source) {
        auto def = engine_column_def(*table, *target);
        if (!def) return kit_fail(std::move(def.error()));
        change.embedding_source = def->embedding_source;
    }
    if (auto altered = core::backfill_column(*db.engine(), op.table, current_name, change); !altered) {
        return kit_fail(kit_error_from_core_error(altered.error()));
    }
    return {};
}

// The engine indexes of the table as it stands, by name.
KitResult<std::vector<core::IndexDef>> engine_indexes_of(const KitDatabase& db, const std::string& table) {
    auto handle = core::table_handle(db.engine()->core(), table);
    if (!handle) return kit_fail(kit_error_from_core_error(handle.error()));
    const core::TableLockGuard guard = core::lock_table(*handle);
    return guard.table().schema().indexes;
}

// An index added to a table whose rows stay as they are: the engine builds
// just the index over the rows (one pass, one publication per engine
// index), where rebuilding the table would copy every row and every other
// index. An engine index a repeated run already published is kept; one of
// the same name that differs, or several engine indexes of which one fails,
// fall back on the rebuild, which makes the table whole under the new
// definition or leaves it untouched.
KitResult<void> build_added_index(KitDatabase& db, const Table& table, const Index& index,
                                  const core::PublishedWithIndex& beside) {
    auto definitions = engine_index_defs(table, index);
    if (!definitions) return kit_fail(std::move(definitions.error()));
    auto existing = engine_indexes_of(db, table.name);
    if (!existing) return kit_fail(std::move(existing.error()));
    std::vector<core::IndexDef> missing;
    for (core::IndexDef& definition : *definitions) {
        const auto same_name = std::find_if(existing->begin(), existing->end(),
                                            [&](const core::IndexDef& e) { return e.name == definition.name; });
        if (same_name == existing->end()) {
            missing.push_back(std::move(definition));
        } else if (!(*same_name == definition)) {
            return rebuild_table(db, table);
        }
    }
    for (std::size_t i = 0; i < missing.size(); ++i) {
        core::PublishedWithIndex last = i + 1 == missing.size() ? beside : core::PublishedWithIndex();
        if (auto built = core::create_index(*db.engine(), table.name, missing[i], std::move(last)); !built) {
            if (i == 0) return kit_fail(kit_error_from_core_error(built.error()));
            return rebuild_table(db, table);
        }
    }
    return {};
}

KitResult<void> add_index(KitDatabase& db, const MigrationOp& op, const core::PublishedWithIndex& beside) {
    const Table* table = db.schema().table(op.table);
    if (table == nullptr) return kit_fail(migration_error("add_index: table " + op.table + " not found in schema"));
    const auto index = std::find_if(table->indexes.begin(), table->indexes.end(),
                                    [&](const Index& i) { return i.name == op.member; });
    if (index == table->indexes.end()) {
        return kit_fail(
            migration_error("add_index: index " + op.member + " not found on table " + op.table + " in schema"));
    }
    if (index->unique) {
        if (auto backfilled = backfill_unique_keys(db, op.table, index->name); !backfilled) return backfilled;
    }
    return build_added_index(db, *table, *index, beside);
}

KitResult<void> drop_index(KitDatabase& db, const MigrationOp& op) {
    const Table* table = db.schema().table(op.table);
    if (table == nullptr) return kit_fail(migration_error("drop_index: table " + op.table + " not found in schema"));
    if (has_index(*table, op.member)) {
        return kit_fail(migration_error("drop_index: target schema still contains index " + op.member + " on " +
                                        op.table));
    }
    if (auto rebuilt = rebuild_table(db, *table); !rebuilt) return rebuilt;
    return prune_unique_keys(db, *table);
}

KitResult<void> drop_unique(KitDatabase& db, const MigrationOp& op) {
    return delete_internal_rows(db, kUniqueKeysTable, kUniqueOwnerTable, op.table, [&](const core::Row& row) {
        return row_text(row, kUniqueConstraint).value_or("") == op.member;
    });
}

KitResult<void> ignore_engine_failure(KitResult<KitResult<void>> dropped) {
    if (!dropped) return kit_fail(std::move(dropped.error()));
    return {};
}

// A create op run again after a run cut short between its ops and its
// record finds its object there. One with exactly the definition the op
// makes counts as made; anything else (a different definition, a document
// that does not read) goes on to the create, which refuses it as ever.

bool procedure_already_made(const KitDatabase& db, const platform::json::JsonValue& document) {
    auto wanted = read_procedure_document(document);
    if (!wanted) return false;
    std::optional<core::StoredProcedure> stored;
    db.engine()->core().catalog().read([&](const core::Catalog& catalog) {
        if (auto at = core::procedure_position(catalog, wanted->name)) stored = catalog.procedures[*at].procedure;
    });
    if (!stored) return false;
    // The engine stamps the epochs it made the procedure at.
    wanted->created_epoch = stored->created_epoch;
    wanted->updated_epoch = stored->updated_epoch;
    return *wanted == *stored;
}

bool trigger_already_made(const KitDatabase& db, const platform::json::JsonValue& document) {
    auto wanted = read_trigger_document(document);
    if (!wanted) return false;
    std::optional<core::StoredTrigger> stored = core::trigger_by_name(*db.engine(), wanted->name);
    if (!stored) return false;
    // Enabling and disabling leave the definition as it was.
    wanted->enabled = stored->enabled;
    wanted->created_epoch = stored->created_epoch;
    wanted->updated_epoch = stored->updated_epoch;
    return *wanted == *stored;
}

// The SQL layer stores the module under its lower-cased name and each
// argument as the identifier written.
bool virtual_table_already_made(const KitDatabase& db, const VirtualTableSpec& spec) {
    std::optional<core::ExternalTableEntry> stored = core::external_table_by_name(*db.engine(), spec.name);
    if (!stored) return false;
    std::string module = spec.module;
    for (char& c : module) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (core::external_table_module(*stored) != module) return false;
    const std::optional<std::vector<core::ModuleArg>> args = core::external_table_args(*stored);
    if (!args || args->size() != spec.args.size()) return false;
    for (std::size_t i = 0; i < args->size(); ++i) {
        if ((*args)[i].kind != core::ModuleArgKind::Ident || (*args)[i].text != spec.args[i]) return false;
    }
    return true;
}

KitResult<void> apply_op(KitDatabase& db, const MigrationOp& op, const MigrationServices& services,
                         const core::PublishedWithIndex& beside) {
    switch (op.kind) {
        case MigrationOpKind::CreateTable: return create_table(db, op);
        case MigrationOpKind::DropTable: return drop_table(db, op);
        case MigrationOpKind::AddColumn: return add_column(db, op, services);
        case MigrationOpKind::DropColumn: return drop_column(db, op);
        case MigrationOpKind::AlterColumn: return alter_column(db, op);
        case MigrationOpKind::AddIndex: return add_index(db, op, beside);
        case MigrationOpKind::DropIndex: return drop_index(db, op);
        case MigrationOpKind::AddUnique: return backfill_unique_keys(db, op.table, op.member);
        case MigrationOpKind::DropUnique: return drop_unique(db, op);
        case MigrationOpKind::AddForeignKey: return backfill_foreign_key(db, op.table, op.member);
        // These constraints live only in the kit schema.
        case MigrationOpKind::DropForeignKey:
        case MigrationOpKind::AddCheck:
        case MigrationOpKind::DropCheck: return {};
        case MigrationOpKind::CreateProcedure:
            if (procedure_already_made(db, op.procedure.json)) return {};
            return services.put_procedure(db, op.procedure.json, false);
        case MigrationOpKind::ReplaceProcedure: return services.put_procedure(db, op.procedure.json, true);
        case MigrationOpKind::DropProcedure: return ignore_engine_failure(services.drop_procedure(db, op.name));
        case MigrationOpKind::CreateTrigger:
            if (trigger_already_made(db, op.trigger.json)) return {};
            return services.put_trigger(db, op.trigger.json, false);
        case MigrationOpKind::ReplaceTrigger: return services.put_trigger(db, op.trigger.json, true);
        case MigrationOpKind::DropTrigger: return ignore_engine_failure(services.drop_trigger(db, op.name));
        case MigrationOpKind::CreateVirtualTable:
            if (virtual_table_already_made(db, op.virtual_table)) return {};
            return services.run_sql(db, create_virtual_table_sql(op.virtual_table), true);
        case MigrationOpKind::DropVirtualTable:
            return services.run_sql(db, "DROP TABLE IF EXISTS " + quote_ident(op.name), true);
        case MigrationOpKind::CreateView:
        case MigrationOpKind::ReplaceView: return services.run_sql(db, create_view_sql(op.view), false);
        case MigrationOpKind::DropView: return services.run_sql(db, "DROP VIEW IF EXISTS " + quote_ident(op.name), false);
        case MigrationOpKind::RawSql: return services.run_sql(db, op.name, false);
    }
    return {};
}

}  // namespace

KitResult<void> apply_migration_ops(KitDatabase& db, const std::vector<MigrationOp>& ops,
                                    const MigrationServices& services, const core::PublishedWithIndex& last_beside) {
    const core::PublishedWithIndex none;
    for (const MigrationOp& op : ops) {
        if (auto applied = apply_op(db, op, services, &op == &ops.back() ? last_beside : none); !applied) {
            return applied;
        }
    }
    return {};
}

}  // namespace rerazuder::kit
