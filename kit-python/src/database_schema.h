#pragma once

// The Database's schema changes: migrate applies migrations through the kit
// and stores the new schema; set_schema swaps the schema the open database
// uses, in memory only. Both hold the handle exclusively and need the kit
// database to themselves; their documents are read first, so a malformed
// one is reported even on a closed handle.

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* migrate[] = {"migrations_json"};
inline constexpr const char* set_schema[] = {"schema_json"};
}  // namespace parameters

inline constexpr FunctionDescription kDatabaseMigrate{"Database", "migrate", parameters::migrate, 1};
inline constexpr FunctionDescription kDatabaseSetSchema{"Database", "set_schema", parameters::set_schema, 1};

Outcome database_migrate(DatabaseObject& self, const Arguments& args);
Outcome database_set_schema(DatabaseObject& self, const Arguments& args);

}  // namespace rerazuder::kitpy
