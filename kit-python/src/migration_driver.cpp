#include "kit-python/src/migration_driver.h"

namespace rerazuder::kitpy {
namespace {

kit::KitResult<void> driver_not_available(kit::KitDatabase&, std::vector<kit::Migration>) {
    return kit::kit_fail(
        kit::KitError::with_message(kit::KitErrorKind::Migration, "the migration driver is not available"));
}

// Read and replaced with the interpreter lock held.
MigrationDriver current_driver = &driver_not_available;

}  // namespace

kit::KitResult<void> run_migrations(kit::KitDatabase& db, std::vector<kit::Migration> migrations) {
    return current_driver(db, std::move(migrations));
}

MigrationDriver replace_migration_driver(MigrationDriver driver) {
    MigrationDriver previous = current_driver;
    current_driver = driver;
    return previous;
}

}  // namespace rerazuder::kitpy
