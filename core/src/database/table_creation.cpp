#include "core/src/database/table_creation.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/schema_commands.h"
#include "core/src/database/catalog_publication.h"
#include "core/src/database/ddl_frame.h"
#include "core/src/database/table_lookup.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_open_context.h"
#include "core/src/table/table_storage_creation.h"

namespace rerazuder::core {

namespace {

std::string table_dir_path(std::uint64_t table_id) { return fmt::format("tables/{}", table_id); }

Result<void> check_name_is_free(const DatabaseCatalog& catalog, const std::string& name, const TableState& state) {
    if (std::holds_alternative<DroppedTable>(state)) {
        return fail(Error::invalid_argument("cannot create a dropped table"));
    }
    if (std::holds_alternative<BuildingTable>(state)) {
        return fail(Error::other("creating a building table is not available"));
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

}  // namespace

Result<std::uint64_t> create_table(const Database& database, std::string name, TableState state, Schema schema) {
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::TableDefinition);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCore& core = frame->core();
    if (auto free = check_name_is_free(core.catalog(), name, state); !free) return fail(std::move(free.error()));

    const std::uint64_t epoch = frame->reserve_epoch();
    if (auto txn_id = frame->transaction_id(); !txn_id) return fail(std::move(txn_id.error()));
    Catalog working = core.catalog().snapshot();
    auto created = record_catalog_command(working, catalog_cmd::CreateTable{name, std::move(schema), epoch});
    if (!created) return fail(std::move(created.error()));
    auto* table_created = std::get_if<delta::TableCreated>(&*created);
    if (table_created == nullptr) return fail(Error::other("CreateTable resolved to an unexpected catalog delta"));
    const CatalogEntry& entry = table_created->entry;
    working.db_epoch = std::max(working.db_epoch, epoch);

    const std::string rel = table_dir_path(entry.table_id);
    // No committed table has this id (the catalog is what the log
    // committed), so whatever a creation that never committed left under
    // it goes before the new table's files are laid out.
    if (auto cleared = remove_durable_tree(core.root(), rel); !cleared && cleared.error().kind() != platform::IoErrorKind::NotFound) {
        return fail(Error::io(std::move(cleared.error())));
    }
    auto dir = create_dir_all_durable(core.root(), rel);
    if (!dir) return fail(Error::io(std::move(dir.error())));
    UnloggedTableDir unlogged(core.root(), rel);
    const std::string path = dir->path;
    TableOpenContext context;
    context.name = entry.name;
    context.visibility = core.visibility();
    context.table_dir = std::make_shared<const DurableDir>(std::move(*dir));
    context.database_key = core.root_key();
    context.services = core.table_commit_services();
    context.read_only = core.read_only_replica();
    std::optional<TableEngine> table;
    {
        auto built = create_table_storage(path, entry.schema, entry.table_id, std::move(context));
        if (!built) return fail(std::move(built.error()));
        table.emplace(std::move(*built));
    }
    auto schema_json = encode_schema_json(entry.schema);
    if (!schema_json) return fail(Error::other("schema json: " + schema_json.error().message()));
    auto envelope = catalog_snapshot_bytes(working);
    if (!envelope) return fail(std::move(envelope.error()));

    std::vector<Op> records;
    records.push_back(Op{Op::Ddl{DdlOp{DdlOp::CreateTable{
        entry.table_id, entry.name, std::vector<std::uint8_t>(schema_json->begin(), schema_json->end())}}}});
    // From the first append on the table's files may be what the log names.
    unlogged.keep();
    if (auto logged = log_catalog_change(*frame, std::move(*envelope), std::move(records)); !logged) {
        return fail(std::move(logged.error()));
    }
    const std::uint64_t table_id = entry.table_id;
    (void)mount_table(core, std::move(*table));
    if (auto published = install_catalog_change(*frame, std::move(working)); !published) {
        return fail(std::move(published.error()));
    }
    return table_id;
}

}  // namespace rerazuder::core
