#pragma once

// The kit's migration driver as the binding reaches it: one replaceable
// function, so the binding's own rules (the claim, the order of checks) are
// tested with a double in its place.

#include <vector>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/migration.h"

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
