#pragma once

// Which migrations run and how they are recorded: every given migration
// above the highest recorded version runs, in version order, and is
// recorded in __kit_schema_migrations in a commit of its own right after its
// ops, so a rerun after a failure starts at the migration that failed. A
// given migration at or below that version must be one that was recorded,
// with the same checksum.

#include <cstdint>
#include <string>
#include <vector>

#include "core/include/values.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/migration.h"
#include "kit/src/db/migration_services.h"

namespace rerazuder::kit {

class KitDatabase;

inline constexpr std::string_view kKitVersionText = "0.64.14";

struct AppliedMigration {
    int64_t version = 0;
    std::string name;
    std::string checksum;
};

// Integrity "migration version missing" / "expected bytes value" / the
// UTF-8 decoder's message.
[[nodiscard]] KitResult<AppliedMigration> decode_applied_migration(const core::Row& row);
// Rows that do not decode are left out; ascending by version.
[[nodiscard]] KitResult<std::vector<AppliedMigration>> read_applied_migrations(const KitDatabase& db);

[[nodiscard]] KitResult<void> migrate_database(KitDatabase& db, const std::vector<Migration>& migrations,
                                               const MigrationServices& services);

}  // namespace rerazuder::kit
