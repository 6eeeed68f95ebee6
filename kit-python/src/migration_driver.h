#pragma once

// The kit's migration driver as the binding reaches it: one replaceable
// function, so `migrate` is whole on this side before the driver is. Until
// the driver is wired in, the production function refuses every call with
// the Migration error "the migration driver is not available".

#include <vector>

#include "kit-core/src/kit_error.h"
#include "kit-core/src/schema/migration.h"

namespace rerazuder::kit {
class KitDatabase;
}

namespace rerazuder::kitpy {

// Called with the database held by the caller alone.
using MigrationDriver = kit::KitResult<void> (*)(kit::KitDatabase& db, std::vector<kit::Migration> migrations);

kit::KitResult<void> run_migrations(kit::KitDatabase& db, std::vector<kit::Migration> migrations);

// Tests put a double in place of the driver; returns the one it replaced.
MigrationDriver replace_migration_driver(MigrationDriver driver);

}  // namespace rerazuder::kitpy
