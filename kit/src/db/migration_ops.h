#pragma once

// The operations of one migration, carried out against the engine in list
// order. Definitions come from the database's in-memory kit schema (the
// target schema); each op's engine change is durable when it returns, and
// nothing is undone when a later op fails.

#include <vector>

#include "core/include/ddl/table_index_build_steps.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/migration.h"
#include "kit/src/db/migration_services.h"

namespace rerazuder::kit {

class KitDatabase;

// `last_beside` goes to the engine's publication of the last op when that
// op builds an added index in place, and is made by that publication
// (core::create_index); with any other last op nothing of it is made.
[[nodiscard]] KitResult<void> apply_migration_ops(KitDatabase& db, const std::vector<MigrationOp>& ops,
                                                  const MigrationServices& services,
                                                  const core::PublishedWithIndex& last_beside = {});

}  // namespace rerazuder::kit
