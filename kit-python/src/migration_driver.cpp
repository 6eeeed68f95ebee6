/*
 * Sends every migration run through one replaceable function pointer, which starts out at a thin
 * wrapper over the database's own migrate.
 */
#include "kit-python/src/migration_driver.h"

#include "kit/include/database/kit_database.h"

namespace rerazuder::kitpy {
namespace {

kit::KitResult<void> kit_driver(kit::KitDatabase& db, std::vector<kit::Migration> migrations) {
    return db.migrate(migrations);
}

// Read and replaced with the interpreter lock held.
MigrationDriver current_driver = &kit_driver;

}  // namespace

kit::KitResult<void> run_migrations(kit::KitDatabase& db, std::vector<kit::Migration> migrations) {
    return current_driver(db, std::move(migrations));
}

// `driver` must not be null, as run_migrations calls it unchecked. Passing the returned pointer
// back in restores the earlier driver.
MigrationDriver replace_migration_driver(MigrationDriver driver) {
    MigrationDriver previous = current_driver;
    current_driver = driver;
    return previous;
}

}  // namespace rerazuder::kitpy
