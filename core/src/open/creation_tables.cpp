#include "core/src/open/creation_tables.h"

#include <string_view>

#include <fmt/format.h>

#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/schema_commands.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_open_context.h"
#include "core/src/table/table_storage_creation.h"
#include "core/src/table/table_storage_handles.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

using platform::IoErrorKind;

Result<std::vector<std::string>> names_in(const DurableDir& dir) {
    auto names = platform::fs::read_directory_names(dir.handle.get());
    if (!names) return fail(Error::io(std::move(names.error())));
    return std::move(*names);
}

// Whether one entry of `tables` is more than a laid-out table directory.
Result<bool> entry_holds_data(const DurableDir& tables, const std::string& name) {
    auto dir = open_durable_dir(tables, name);
    if (!dir) return true;
    auto names = names_in(*dir);
    if (!names) return fail(std::move(names.error()));
    for (const std::string& inside : *names) {
        if (inside == kSchemaFileName || inside == kManifestFileName || is_publish_temporary_name(inside)) continue;
        if (inside != kRunsDirName) return true;
        auto runs = open_durable_dir(*dir, kRunsDirName);
        if (!runs) return true;
        auto run_names = names_in(*runs);
        if (!run_names) return fail(std::move(run_names.error()));
        if (!run_names->empty()) return true;
    }
    return false;
}

}  // namespace

Result<void> enter_initial_tables(Catalog& catalog, InitialTables tables) {
    for (auto& [name, schema] : tables) {
        if (name.starts_with(kBuildingTablePrefix)) {
            return fail(Error::invalid_argument(
                fmt::format("table names beginning with {} are reserved", kBuildingTablePrefix)));
        }
        auto created =
            record_catalog_command(catalog, catalog_cmd::CreateTable{name, std::move(schema), catalog.db_epoch});
        if (!created) return fail(std::move(created.error()));
        if (!std::holds_alternative<delta::TableCreated>(*created)) {
            return fail(Error::other("CreateTable resolved to an unexpected catalog delta"));
        }
    }
    return {};
}

Result<void> check_initial_contents(const InitialContents& contents) {
    for (const auto& [name, bytes] : contents.files) {
        const bool plain = !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
                           name.find('.') != std::string::npos;
        if (!plain) return fail(Error::invalid_argument(fmt::format("{:?} cannot name a database's own file", name)));
    }
    for (const auto& [name, schema] : contents.tables) {
        if (auto valid = validate_table_schema(schema); !valid) return fail(std::move(valid.error()));
    }
    Catalog scratch;
    return enter_initial_tables(scratch, contents.tables);
}

Result<void> lay_out_new_database(const DurableDir& root, const Catalog& catalog,
                                  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files,
                                  const RootKeyCell& root_key, const CatalogKey* key) {
    auto tables = create_dir_all_durable(root, kTablesDirName);
    if (!tables) return fail(Error::io(std::move(tables.error())));
    // Nothing under `tables` is committed before the head: a killed
    // creation's directories go, and each table starts from an empty one.
    if (auto cleared = delete_contents_at(tables->handle.get()); !cleared) return fail(Error::io(std::move(cleared.error())));
    std::vector<const CatalogEntry*> live;
    std::vector<std::string> dir_names;
    for (const CatalogEntry& entry : catalog.tables) {
        if (!entry.is_live()) continue;
        live.push_back(&entry);
        dir_names.push_back(std::to_string(entry.table_id));
    }
    if (!live.empty()) {
        auto dirs = create_dirs_durable(root, kTablesDirName, dir_names);
        if (!dirs) return fail(Error::io(std::move(dirs.error())));
        for (std::size_t i = 0; i < live.size(); ++i) {
            auto laid_out = lay_out_table_files((*dirs)[i], live[i]->schema, live[i]->table_id, root_key);
            if (!laid_out) return fail(std::move(laid_out.error()));
        }
    }
    for (const auto& [name, bytes] : files) {
        if (auto published = publish_atomic(root, name, bytes); !published) {
            return fail(Error::io(std::move(published.error())));
        }
    }
    // A CATALOG found before the head is one an open finishes the creation
    // from: the tables and files it comes with are durable before it is
    // named, and its content before its name, all flushed in one round.
    // Its entry waits for the head.
    return save_catalog_with_deferred(root, catalog, key);
}

Result<bool> holds_table_data(const DurableDir& root) {
    auto tables = open_durable_dir(root, kTablesDirName);
    if (!tables) {
        if (tables.error().kind() == IoErrorKind::NotFound) return false;
        return fail(Error::io(std::move(tables.error())));
    }
    auto names = names_in(*tables);
    if (!names) return fail(std::move(names.error()));
    if (names->empty()) return false;
    // Beside a CATALOG, whatever lies under `tables` is what it names.
    auto catalog_there = durable_path_exists(root, kCatalogFileName);
    if (!catalog_there || *catalog_there) return true;
    for (const std::string& name : *names) {
        auto holds = entry_holds_data(*tables, name);
        if (!holds) return fail(std::move(holds.error()));
        if (*holds) return true;
    }
    return false;
}

}  // namespace rerazuder::core
