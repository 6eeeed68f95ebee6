#pragma once

// The Database's schema changes: migrate applies migrations through the kit
// and stores the new schema; set_schema swaps the schema the open database
// uses, in memory only. Both hold the handle exclusively and need the kit
// database to themselves; their documents are read first, so a malformed
// one is reported even on a closed handle.

#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(database, migrate, Exclusive, ("migrations_json"), "");
KITPY_METHOD(database, set_schema, Exclusive, ("schema_json"), "");

}  // namespace rerazuder::kitpy
