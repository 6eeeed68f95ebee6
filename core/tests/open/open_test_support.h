#pragma once

// A scratch database root handed to the front ends with a lease taken as the
// callers take it, and the helpers the open tests share.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/src/catalog/catalog_file.h"
#include "core/src/durable_file/directories.h"
#include "core/src/lease/open_lease.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
#include "core/src/table/table_open_context.h"
#include "core/src/table/table_storage_creation.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core::open_test {

// A root with _meta, as the callers leave it before they call a front end.
class ScratchRoot {
public:
    ScratchRoot() { dir_.mkdirs("_meta"); }

    // A lease reserving the root in the process, its lock files taken and
    // the root pinned (without flushes, to keep the tests quick).
    OpenLease lease() const {
        OpenLease lease = reserved_lease();
        DurableDir root = dir_.root();
        root.sync = false;
        EXPECT_TRUE(register_root_identity(lease, root).has_value());
        lease.pin_root(std::make_shared<const DurableDir>(std::move(root)));
        EXPECT_TRUE(lock_meta_file(lease, path(), 0).has_value());
        return lease;
    }
    // Only the path reserved: nothing pinned yet.
    OpenLease reserved_lease() const { return acquire_open_lease(path(), 0).value(); }

    // Whether the root is free to be opened in this process: an open that
    // failed or was closed has released its lease.
    bool is_free() const { return acquire_open_lease(path(), 0).has_value(); }

    const std::string& path() const { return dir_.path(); }
    const testing::ScratchDir& dir() const { return dir_; }

    Result<std::shared_ptr<Database>> create(RootKeyCell key = nullptr, InitialTables tables = {}) const {
        return create_database(path(), std::move(key), lease(), StandaloneMode{},
                               InitialContents{.tables = std::move(tables), .files = {}});
    }
    Result<std::shared_ptr<Database>> open(RootKeyCell key = nullptr) const {
        return open_database(path(), std::move(key), lease(), kDefaultMemoryBudget, kDefaultSpillBudget,
                             std::nullopt);
    }

private:
    testing::ScratchDir dir_;
};

inline RootKeyCell test_key(std::uint8_t fill) {
    std::array<std::uint8_t, kKeySize> bytes{};
    bytes.fill(fill);
    return std::make_shared<const SecretKey>(KeyView(bytes));
}

// The storage of a new table under the database's root, as the create-table
// path makes it, its engine committing through the core.
inline Result<TableEngine> create_table_in(const Database& database, const CatalogEntry& entry,
                                           const RootKeyCell& key) {
    const DatabaseCore& core = database.core();
    auto dir = create_dir_all_durable(core.root(), "tables/" + std::to_string(entry.table_id));
    if (!dir) return fail(Error::io(std::move(dir.error())));
    TableOpenContext context;
    context.name = entry.name;
    context.visibility = core.visibility();
    context.table_dir = std::make_shared<const DurableDir>(std::move(*dir));
    context.database_key = key;
    context.services = core.table_commit_services();
    return create_table_storage(entry.schema, entry.table_id, std::move(context));
}

// `entry` added to the catalog in memory and on file.
inline void add_catalog_entry(const Database& database, const CatalogEntry& entry) {
    DatabaseCatalog& catalog = database.core().catalog();
    Catalog changed = catalog.snapshot();
    changed.tables.push_back(entry);
    changed.next_table_id = entry.table_id + 1;
    ASSERT_TRUE(save_catalog_in_root(database.core().root(), changed, catalog.key()).has_value());
    catalog.install(std::move(changed));
}

// A live table created and mounted as the create-table path does.
inline void add_live_table(const Database& database, const CatalogEntry& entry, const RootKeyCell& key) {
    auto table = create_table_in(database, entry, key);
    ASSERT_TRUE(table.has_value()) << table.error().message();
    database.core().mounted_tables().mount(entry.table_id, share_table_engine(std::move(*table)));
    add_catalog_entry(database, entry);
}

// Closes `database`, failing the test when the close is refused.
inline void close_or_fail(std::shared_ptr<Database>& database) {
    auto closed = close_database(database);
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
}

}  // namespace rerazuder::core::open_test
