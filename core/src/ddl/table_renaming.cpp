#include "core/src/ddl/table_renaming.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/access/authorization.h"
#include "core/src/catalog/catalog.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/schema_commands.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/table_dependents.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/catalog/table_rename.h"
#include "core/src/database/table_handle.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_reset.h"
#include "core/src/unicode_text.h"

namespace rerazuder::core {

namespace {

Result<std::uint64_t> find_renamed_table(const DatabaseCatalog& catalog, const std::string& old_name,
                                         const std::string& new_name, bool building) {
    Result<std::uint64_t> found = fail(Error::not_found(fmt::format("table {} not found", old_name)));
    catalog.read([&](const Catalog& current) {
        const CatalogEntry* entry =
            building ? find_building_table(current.tables, old_name) : find_live_table(current.tables, old_name);
        if (entry == nullptr) return;
        if (building && entry->building()->intended_name != new_name) {
            found = fail(Error::invalid_argument(
                fmt::format("building table {} is not reserved for {}", old_name, new_name)));
            return;
        }
        if (find_live_table(current.tables, new_name) != nullptr ||
            (!building && find_building_table_by_intended_name(current.tables, new_name) != nullptr)) {
            found = fail(
                Error::invalid_argument(fmt::format("rename_table: a table named {} already exists", new_name)));
            return;
        }
        found = entry->table_id;
    });
    return found;
}

// A building table's publication is not a catalog command: the entry goes
// live under its final name on the working copy directly, with everything
// that named it following, and the view published with it registered.
Result<void> publish_building_entry(Catalog& working, std::uint64_t table_id, const std::string& old_name,
                                    const std::string& new_name, std::uint64_t epoch,
                                    const std::optional<MaterializedViewEntry>& view) {
    auto entry = std::find_if(working.tables.begin(), working.tables.end(),
                              [&](const CatalogEntry& e) { return e.table_id == table_id; });
    if (entry == working.tables.end()) return fail(Error::not_found(fmt::format("table {} not found", old_name)));
    entry->name = new_name;
    entry->state = LiveTable{};
    if (auto carried = rename_table_references(working, old_name, new_name, epoch, engine_record_checks());
        !carried) {
        return carried;
    }
    if (view) (void)set_materialized_view(working, *view);
    return raise_security_version(working);
}

// The tables whose schema the change rewrites (a foreign key that follows the
// rename), with the schema each now has.
std::vector<std::pair<std::uint64_t, Schema>> rewritten_schemas(const DatabaseCatalog& catalog,
                                                                const Catalog& working) {
    std::vector<std::pair<std::uint64_t, Schema>> out;
    catalog.read([&](const Catalog& current) {
        for (const CatalogEntry& entry : working.tables) {
            if (entry.is_dropped()) continue;
            auto before = std::find_if(current.tables.begin(), current.tables.end(),
                                       [&](const CatalogEntry& e) { return e.table_id == entry.table_id; });
            if (before != current.tables.end() && before->schema != entry.schema) {
                out.emplace_back(entry.table_id, entry.schema);
            }
        }
    });
    return out;
}

// The catalog the rename makes at `epoch`: the entry renamed (a building
// table published under its final name) and everything that named it
// following.
Result<Catalog> renamed_catalog(const DatabaseCatalog& catalog, std::uint64_t table_id, const std::string& old_name,
                                const std::string& new_name, bool building,
                                const std::optional<MaterializedViewEntry>& view, std::uint64_t epoch) {
    Catalog working = catalog.snapshot();
    if (building) {
        if (auto published = publish_building_entry(working, table_id, old_name, new_name, epoch, view);
            !published) {
            return fail(std::move(published.error()));
        }
    } else if (auto recorded = record_catalog_command(working, catalog_cmd::RenameTable{old_name, new_name, epoch},
                                                      engine_record_checks());
               !recorded) {
        return fail(std::move(recorded.error()));
    }
    retarget_job_definitions(working, old_name, new_name);
    working.db_epoch = std::max(working.db_epoch, epoch);
    return working;
}

// The tables a rename changes, locked before its epoch is reserved: a
// table's own commit takes its lock and then the sequencer, so the rename
// may not wait for a table lock while it holds the sequencer. Which schemas
// the rename rewrites does not depend on its epoch, so a trial at any epoch
// names them; the frame's metadata mutex keeps the catalog as the trial saw
// it. A failing trial locks only the renamed table: the rename itself then
// fails the same way before anything is written.
std::vector<std::pair<std::uint64_t, TableLockGuard>> lock_renamed_tables(
    const DatabaseCore& core, std::uint64_t table_id, const std::string& old_name, const std::string& new_name,
    bool building, const std::optional<MaterializedViewEntry>& view) {
    std::vector<std::uint64_t> ids{table_id};
    // Past every epoch the catalog already names, as the reserved one will be.
    std::uint64_t trial_epoch = core.data_version();
    core.catalog().read([&](const Catalog& current) { trial_epoch = std::max(trial_epoch, current.db_epoch); });
    if (auto trial = renamed_catalog(core.catalog(), table_id, old_name, new_name, building, view, trial_epoch + 1)) {
        for (const auto& [id, schema] : rewritten_schemas(core.catalog(), *trial)) ids.push_back(id);
    }
    return lock_tables(core.mounted_tables().collect(ids));
}

TableLockGuard* held_guard(std::vector<std::pair<std::uint64_t, TableLockGuard>>& locked, std::uint64_t table_id) {
    for (auto& [id, guard] : locked) {
        if (id == table_id) return &guard;
    }
    return nullptr;
}

// Each rewritten schema installed in its table and its schema file and
// manifest published; the first failure is returned (the tables after it
// keep their schema, which the next open's replay brings along). Tables not
// among `locked` are not mounted.
Result<void> publish_rewritten_schemas(std::vector<std::pair<std::uint64_t, TableLockGuard>>& locked,
                                       std::vector<std::pair<std::uint64_t, Schema>> schemas) {
    for (auto& [table_id, schema] : schemas) {
        TableLockGuard* guard = held_guard(locked, table_id);
        if (guard == nullptr) continue;
        TableEngine& engine = table_engine_make_mut(*guard);
        Schema previous = engine.schema();
        Result<void> installed = install_schema(engine, std::move(schema));
        if (auto published = publish_schema_for_commit(engine, std::move(previous)); !published) return published;
        if (!installed) return installed;
    }
    return {};
}

}  // namespace

Result<std::uint64_t> rename_table(const Database& database, const std::string& old_name,
                                   const std::string& new_name, bool building,
                                   std::optional<MaterializedViewEntry> view, const DurableWriteHook& commit_point) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    DatabaseCore& core = database.core();
    if (core.poison()->is_set()) return fail(core.poison()->refusal());
    if (old_name == new_name) return core.data_version();
    if (new_name.empty()) return fail(Error::invalid_argument("rename_table: new name must not be empty"));

    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));
    auto table_id = find_renamed_table(core.catalog(), old_name, new_name, building);
    if (!table_id) return fail(std::move(table_id.error()));

    std::vector<std::pair<std::uint64_t, TableLockGuard>> locked =
        lock_renamed_tables(core, *table_id, old_name, new_name, building, view);
    const std::uint64_t epoch = frame->reserve_epoch();
    if (auto txn_id = frame->transaction_id(); !txn_id) return fail(std::move(txn_id.error()));
    if (view) view->last_refresh_epoch = epoch;
    auto renamed = renamed_catalog(core.catalog(), *table_id, old_name, new_name, building, view, epoch);
    if (!renamed) return fail(std::move(renamed.error()));
    Catalog working = std::move(*renamed);
    std::vector<std::pair<std::uint64_t, Schema>> rewritten = rewritten_schemas(core.catalog(), working);
    for (const auto& [id, schema] : rewritten) {
        if (held_guard(locked, id) == nullptr && core.mounted_tables().find(id)) {
            return fail(Error::other(fmt::format("rename_table: table {} was mounted while the rename ran", id)));
        }
        if (auto encodable = encode_schema_json(schema); !encodable) {
            return fail(Error::schema("encode schema: " + encodable.error().message()));
        }
    }
    auto envelope = catalog_snapshot_bytes(working);
    if (!envelope) return fail(std::move(envelope.error()));

    std::vector<Op> records;
    if (building) {
        records.push_back(Op{Op::Ddl{DdlOp{DdlOp::PublishBuildingTable{*table_id, new_name}}}});
    } else {
        records.push_back(Op{Op::Ddl{DdlOp{DdlOp::RenameTable{*table_id, new_name}}}});
    }
    if (view) {
        const std::string definition = to_json_text(*view);
        records.push_back(Op{Op::Ddl{DdlOp{DdlOp::SetMaterializedView{
            new_name, std::vector<std::uint8_t>(definition.begin(), definition.end())}}}});
    }
    if (auto logged = log_catalog_change(*frame, std::move(*envelope), std::move(records), commit_point); !logged) {
        return fail(std::move(logged.error()));
    }
    // CATALOG only once the rewritten tables' files hold their new schema: a
    // CATALOG ahead of a table's manifest reads as a damaged table, while the
    // old one lets the next open replay the change and bring the files along.
    Result<void> persisted = publish_rewritten_schemas(locked, std::move(rewritten));
    if (persisted) persisted = persist_catalog(database, std::move(working));
    if (TableLockGuard* renamed_table = held_guard(locked, *table_id)) {
        table_engine_make_mut(*renamed_table).rename(new_name);
    }
    locked.clear();
    return publish_catalog_epoch(*frame, std::move(persisted));
}

namespace {

bool in_building_namespace(std::string_view name) { return name.starts_with(kBuildingTablePrefix); }

}  // namespace

Result<std::uint64_t> rename_table_guarded(const Database& database, const std::string& old_name,
                                           const std::string& new_name, const DurableWriteHook& callback) {
    if (in_building_namespace(old_name) || in_building_namespace(new_name)) {
        return fail(Error::invalid_argument("the CTAS building-table namespace is reserved"));
    }
    return rename_table(database, old_name, new_name, false, std::nullopt, callback);
}

Result<void> rename_table_entry(const Database& database, const std::string& old_name, const std::string& new_name) {
    auto renamed = rename_table_guarded(database, old_name, new_name);
    if (!renamed) return fail(std::move(renamed.error()));
    return {};
}

Result<std::uint64_t> publish_materialized_view(const Database& database, const std::string& built_table,
                                                const std::string& name, MaterializedViewEntry view,
                                                const DurableWriteHook& hook) {
    if (view.name != name || trim_unicode_whitespace(view.query).empty()) {
        return fail(Error::invalid_argument("invalid materialized-view publication"));
    }
    return rename_table(database, built_table, name, true, std::move(view), hook);
}

}  // namespace rerazuder::core
