#include "core/src/ddl/table_creation.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/schema_commands.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_open_context.h"
#include "core/src/table/table_storage_creation.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

// The table a building table becomes must be what it was when the build
// began, and no other build may be heading for it.
Result<void> check_building_identity(const DatabaseCatalog& catalog, const std::string& name,
                                     const BuildingTable& building) {
    Result<void> checked;
    catalog.read([&](const Catalog& current) {
        const CatalogEntry* live = find_live_table(current.tables, building.intended_name);
        const bool changed = building.replaces_table_id
                                 ? live == nullptr || live->table_id != *building.replaces_table_id
                                 : live != nullptr;
        if (changed || find_building_table_by_intended_name(current.tables, building.intended_name) != nullptr) {
            checked = fail(Error::invalid_argument(
                fmt::format("table {} changed or is already being built", building.intended_name)));
        } else if (find_building_table(current.tables, name) != nullptr) {
            checked = fail(Error::invalid_argument(fmt::format("building table {} already exists", name)));
        }
    });
    return checked;
}

// A building table is not a catalog command: its entry is added to the
// working copy directly, under the next table id, after the checks every
// new table's schema passes.
Result<CatalogEntry> add_building_entry(Catalog& working, std::string name, BuildingTable state, Schema schema,
                                        std::uint64_t epoch) {
    if (auto available = check_table_id_available(working.next_table_id); !available) {
        return fail(std::move(available.error()));
    }
    if (auto valid = validate_new_table_schema(working, name, schema); !valid) return fail(std::move(valid.error()));
    CatalogEntry entry{working.next_table_id, std::move(name), std::move(schema), std::move(state), epoch};
    working.tables.push_back(entry);
    ++working.next_table_id;
    return entry;
}

Result<void> check_name_is_free(const DatabaseCatalog& catalog, const std::string& name, const TableState& state) {
    if (std::holds_alternative<DroppedTable>(state)) {
        return fail(Error::invalid_argument("cannot create a dropped table"));
    }
    if (const auto* building = std::get_if<BuildingTable>(&state)) {
        return check_building_identity(catalog, name, *building);
    }
    bool taken = false;
    catalog.read([&](const Catalog& current) {
        taken = find_live_table(current.tables, name) != nullptr ||
                find_building_table_by_intended_name(current.tables, name) != nullptr;
    });
    if (taken) return fail(Error::invalid_argument(fmt::format("table {} already exists or is being built", name)));
    return {};
}

// The directory of a table whose creation has not reached the log. Dropped
// before then, it takes everything made in it away again: the id is not
// consumed, and the next creation must find the directory empty.
class UnloggedTableDir {
public:
    UnloggedTableDir(const DurableDir& root, std::string rel) : root_(&root), rel_(std::move(rel)) {}
    UnloggedTableDir(const UnloggedTableDir&) = delete;
    UnloggedTableDir& operator=(const UnloggedTableDir&) = delete;
    ~UnloggedTableDir() {
        // A directory that cannot be removed now is an unknown table
        // directory to the next open, which removes it.
        if (root_ != nullptr) (void)remove_durable_tree(*root_, rel_);
    }

    void keep() { root_ = nullptr; }

private:
    const DurableDir* root_;
    std::string rel_;
};

// The log's record of the creation, by the state the table starts in.
Op creation_record(const CatalogEntry& entry, std::vector<std::uint8_t> schema_json) {
    const BuildingTable* building = entry.building();
    if (building == nullptr) {
        return Op{Op::Ddl{DdlOp{DdlOp::CreateTable{entry.table_id, entry.name, std::move(schema_json)}}}};
    }
    if (!building->replaces_table_id) {
        return Op{Op::Ddl{DdlOp{DdlOp::CreateBuildingTable{entry.table_id, entry.name, building->intended_name,
                                                           building->query_id, building->created_at_unix_nanos,
                                                           std::move(schema_json)}}}};
    }
    return Op{Op::Ddl{DdlOp{DdlOp::CreateRebuildingTable{entry.table_id, entry.name, building->intended_name,
                                                         building->query_id, building->created_at_unix_nanos,
                                                         *building->replaces_table_id, std::move(schema_json)}}}};
}

}  // namespace

namespace {

// No committed table has this id (the catalog is what the log committed),
// so whatever a creation that never committed left under it goes before the
// new table's files are laid out.
Result<void> clear_uncommitted_table_dir(const DatabaseCore& core, std::uint64_t table_id) {
    auto cleared = remove_durable_tree(core.root(), table_dir_rel(table_id));
    if (!cleared && cleared.error().kind() != platform::IoErrorKind::NotFound) {
        return fail(Error::io(std::move(cleared.error())));
    }
    return {};
}

// The new table's files laid out in its (empty, durable) directory and its
// engine built.
Result<TableEngine> lay_out_new_table(const Database& database, DatabaseCore& core, const CatalogEntry& entry,
                                      DurableDir dir) {
    TableOpenContext context;
    context.name = entry.name;
    context.visibility = core.visibility();
    context.table_dir = std::make_shared<const DurableDir>(std::move(dir));
    context.database_key = core.root_key();
    context.services = core.table_commit_services();
    context.read_only = core.read_only_replica();
    context.page_caches = table_page_caches(core, entry.table_id);
    // A handle sharing its core with others supplies no check of its own.
    if (!database.shared_core()) context.auth_checker = database.table_auth_checker();
    return create_table_storage(entry.schema, entry.table_id, std::move(context));
}

Result<std::vector<std::uint8_t>> schema_json_bytes(const Schema& schema) {
    auto schema_json = encode_schema_json(schema);
    if (!schema_json) return fail(Error::other("schema json: " + schema_json.error().message()));
    return std::vector<std::uint8_t>(schema_json->begin(), schema_json->end());
}

}  // namespace

class LiveTablesLayout::UnloggedDirs {
public:
    std::deque<UnloggedTableDir> dirs;
};

LiveTablesLayout::LiveTablesLayout() : unlogged_(std::make_unique<UnloggedDirs>()) {}

LiveTablesLayout::~LiveTablesLayout() = default;

Result<void> LiveTablesLayout::lay_out(const Database& database, Catalog& working,
                                       std::vector<std::pair<std::string, Schema>> tables, std::uint64_t epoch) {
    // Each command sees the ones before it: a later table may name an
    // earlier one, and two of one name are refused.
    std::vector<CatalogEntry> entries;
    entries.reserve(tables.size());
    for (auto& [name, schema] : tables) {
        auto created = record_catalog_command(working, catalog_cmd::CreateTable{name, std::move(schema), epoch});
        if (!created) return fail(std::move(created.error()));
        auto* table_created = std::get_if<delta::TableCreated>(&*created);
        if (table_created == nullptr) {
            return fail(Error::other("CreateTable resolved to an unexpected catalog delta"));
        }
        entries.push_back(std::move(table_created->entry));
    }
    return lay_out_entries(database, entries);
}

Result<void> LiveTablesLayout::lay_out_entries(const Database& database, const std::vector<CatalogEntry>& entries) {
    DatabaseCore& core = database.core();
    // Every directory made before the log names any; all of them go again
    // when the change stops short of the log.
    std::vector<std::string> dir_names;
    for (const CatalogEntry& entry : entries) {
        if (auto cleared = clear_uncommitted_table_dir(core, entry.table_id); !cleared) {
            return fail(std::move(cleared.error()));
        }
        unlogged_->dirs.emplace_back(core.root(), table_dir_rel(entry.table_id));
        dir_names.push_back(std::to_string(entry.table_id));
    }
    // Nothing names the new directories before the log does: their files
    // and entries, `tables`' among them, are flushed together before the
    // append.
    DeferredFlushes deferred(DeferredFlushes::Scope::DirectoriesAndFiles);
    auto dirs = create_dirs_durable(core.root(), kTablesDirName, dir_names);
    if (!dirs) return fail(Error::io(std::move(dirs.error())));
    engines_.reserve(engines_.size() + entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CatalogEntry& entry = entries[i];
        auto table = lay_out_new_table(database, core, entry, std::move((*dirs)[i]));
        if (!table) return fail(std::move(table.error()));
        engines_.push_back(std::move(*table));
        auto schema_json = schema_json_bytes(entry.schema);
        if (!schema_json) return fail(std::move(schema_json.error()));
        records_.push_back(creation_record(entry, std::move(*schema_json)));
    }
    if (auto flushed = deferred.flush(); !flushed) return fail(Error::io(std::move(flushed.error())));
    return {};
}

std::vector<Op> LiveTablesLayout::logged() {
    for (UnloggedTableDir& dir : unlogged_->dirs) dir.keep();
    return std::move(records_);
}

std::vector<std::uint64_t> LiveTablesLayout::mount(DatabaseCore& core) {
    std::vector<std::uint64_t> ids;
    ids.reserve(engines_.size());
    for (TableEngine& table : engines_) {
        ids.push_back(table.table_id());
        (void)mount_on_core(core, std::move(table));
    }
    engines_.clear();
    return ids;
}

namespace {

// The laid-out tables logged in one change (their creation records, one
// catalog snapshot, one commit), mounted, and the catalog installed.
Result<std::vector<std::uint64_t>> log_and_install(DdlFrame& frame, Catalog working, LiveTablesLayout& layout) {
    auto envelope = catalog_snapshot_bytes(working);
    if (!envelope) return fail(std::move(envelope.error()));
    // The log record and the file carry the same text, encoded once.
    std::vector<std::uint8_t> file_text = *envelope;
    // From the first append on the tables' files may be what the log names.
    if (auto logged = log_catalog_change(frame, std::move(*envelope), layout.logged()); !logged) {
        return fail(std::move(logged.error()));
    }
    std::vector<std::uint64_t> ids = layout.mount(frame.core());
    if (auto published = install_catalog_change(frame, std::move(working), file_text); !published) {
        return fail(std::move(published.error()));
    }
    return ids;
}

}  // namespace

Result<std::uint64_t> create_table(const Database& database, std::string name, TableState state, Schema schema) {
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCore& core = frame->core();
    if (auto free = check_name_is_free(core.catalog(), name, state); !free) return fail(std::move(free.error()));

    const std::uint64_t epoch = frame->reserve_epoch();
    if (auto txn_id = frame->transaction_id(); !txn_id) return fail(std::move(txn_id.error()));
    Catalog working = core.catalog().snapshot();
    CatalogEntry entry;
    if (auto* building = std::get_if<BuildingTable>(&state)) {
        auto added = add_building_entry(working, name, std::move(*building), std::move(schema), epoch);
        if (!added) return fail(std::move(added.error()));
        entry = std::move(*added);
    } else {
        auto created = record_catalog_command(working, catalog_cmd::CreateTable{name, std::move(schema), epoch});
        if (!created) return fail(std::move(created.error()));
        auto* table_created = std::get_if<delta::TableCreated>(&*created);
        if (table_created == nullptr) {
            return fail(Error::other("CreateTable resolved to an unexpected catalog delta"));
        }
        entry = std::move(table_created->entry);
    }
    working.db_epoch = std::max(working.db_epoch, epoch);

    LiveTablesLayout layout;
    std::vector<CatalogEntry> entries;
    entries.push_back(std::move(entry));
    if (auto laid_out = layout.lay_out_entries(database, entries); !laid_out) return fail(std::move(laid_out.error()));
    auto ids = log_and_install(*frame, std::move(working), layout);
    if (!ids) return fail(std::move(ids.error()));
    return ids->front();
}

Result<std::vector<std::uint64_t>> create_live_tables(const Database& database,
                                                      std::vector<std::pair<std::string, Schema>> tables,
                                                      const std::optional<Principal>& acting) {
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition, acting);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCore& core = frame->core();
    for (const auto& [name, schema] : tables) {
        if (auto free = check_name_is_free(core.catalog(), name, LiveTable{}); !free) {
            return fail(std::move(free.error()));
        }
    }

    const std::uint64_t epoch = frame->reserve_epoch();
    if (auto txn_id = frame->transaction_id(); !txn_id) return fail(std::move(txn_id.error()));
    Catalog working = core.catalog().snapshot();
    LiveTablesLayout layout;
    if (auto laid_out = layout.lay_out(database, working, std::move(tables), epoch); !laid_out) {
        return fail(std::move(laid_out.error()));
    }
    working.db_epoch = std::max(working.db_epoch, epoch);
    return log_and_install(*frame, std::move(working), layout);
}

namespace {

bool name_taken(const DatabaseCatalog& catalog, const std::string& name) {
    bool taken = false;
    catalog.read([&](const Catalog& current) {
        taken = find_live_table(current.tables, name) != nullptr;
        for (const ExternalTableEntry& external : current.external_tables) {
            taken = taken || external_table_name(external) == name;
        }
    });
    return taken;
}

// No state of an earlier table of the same name may reach the new one.
Result<void> clear_state_directory(const DurableDir& root, const std::string& name) {
    if (auto made = create_dir_all_durable(root, kExternalStateDir); !made) {
        return fail(Error::io(std::move(made.error())));
    }
    auto removed = remove_durable_tree(root, external_table_state_dir(name));
    if (!removed && removed.error().kind() != platform::IoErrorKind::NotFound) {
        return fail(Error::io(std::move(removed.error())));
    }
    return {};
}

}  // namespace

Result<ExternalTableEntry> create_external_table(const Database& database, ExternalTableEntry entry,
                                                 const DurableWriteHook& hook) {
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::Catalog);
    if (!frame) return fail(std::move(frame.error()));
    if (auto valid = validate_external_table_entry(entry); !valid) return fail(std::move(valid.error()));
    // The check above found a name there.
    const std::string name = *external_table_name(entry);
    // New tables take the strict names; stored catalogs keep the looser check.
    if (auto valid = check_external_object_name("external table", name); !valid) return fail(std::move(valid.error()));
    if (auto valid = check_external_object_name("external table module", external_table_module(entry)); !valid) {
        return fail(std::move(valid.error()));
    }
    DatabaseCore& core = frame->core();
    if (name_taken(core.catalog(), name)) {
        return fail(Error::invalid_argument(fmt::format("table {} already exists", name)));
    }
    // Held from here, so no other change touches `_vtab` before publication.
    frame->lock_sequencer();
    if (auto cleared = clear_state_directory(core.root(), name); !cleared) return fail(std::move(cleared.error()));

    const std::uint64_t epoch = frame->reserve_epoch();
    if (auto stamped = set_external_table_created_epoch(entry, epoch); !stamped) {
        return fail(std::move(stamped.error()));
    }
    Catalog working = core.catalog().snapshot();
    working.external_tables.push_back(entry);
    working.db_epoch = epoch;
    std::vector<Op> records;
    records.push_back(Op{Op::Ddl{DdlOp{DdlOp::ResetExternalTableState{name, epoch}}}});
    if (auto published = publish_catalog(*frame, std::move(working), hook, std::move(records)); !published) {
        return fail(std::move(published.error()));
    }
    return entry;
}

}  // namespace rerazuder::core
