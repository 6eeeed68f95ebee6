#pragma once

// The kit's own bookkeeping tables: applied migrations, sequences, unique
// keys and row guards, and two that are never written. They are ordinary
// engine tables hidden from the kit's table list by their prefix, each
// made by the first write that needs it: a database that never uses one
// never lays out its files nor mounts it, and a read finds an absent one
// empty.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "kit-core/include/errors.h"

namespace rerazuder::kit {

inline constexpr std::string_view kInternalTablePrefix = "__kit_";

inline constexpr std::string_view kSchemaMigrationsTable = "__kit_schema_migrations";
inline constexpr std::string_view kSchemaCatalogTable = "__kit_schema_catalog";
inline constexpr std::string_view kSequencesTable = "__kit_sequences";
inline constexpr std::string_view kUniqueKeysTable = "__kit_unique_keys";
inline constexpr std::string_view kRowGuardsTable = "__kit_row_guards";
inline constexpr std::string_view kMigrationLocksTable = "__kit_migration_locks";

bool is_internal_table_name(std::string_view name);

// The six tables in creation order; a fresh list on every call.
std::vector<std::pair<std::string, core::Schema>> kit_internal_table_schemas();

// The kit's table `name` alone, out of that list (empty for any other name).
std::vector<std::pair<std::string, core::Schema>> kit_internal_table_schema(std::string_view name);

// The tables of `tables` without a live one of their name (a failed lookup
// counts as absent), created together in one change: all or none, and one
// another writer made meanwhile counts as made.
[[nodiscard]] KitResult<void> ensure_engine_tables(const core::Database& database,
                                                   std::vector<std::pair<std::string, core::Schema>> tables);

// The kit's table `name` made when it is absent: called before a write
// stages a row in it, so that the table is durable (its own change, logged
// and published) before that row's commit. Nothing for any other name.
[[nodiscard]] KitResult<void> ensure_kit_internal_table(const core::Database& database, std::string_view name);

// Whether `name` is one of the kit's tables and none of that name is live:
// it holds no row at any read point, since its rows come only after it.
bool internal_table_absent(const core::Database& database, std::string_view name);

// "YYYY-MM-DDTHH:MM:SSZ" of the wall clock (the engine's whole-second UTC
// text), 1970-01-01T00:00:00Z for a clock before the epoch.
std::string utc_timestamp_text();

}  // namespace rerazuder::kit
