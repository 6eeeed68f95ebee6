#pragma once

// The schema_tables module: a read-only listing of the database's live
// engine tables and its external tables (name, kind, module, column count,
// creation epoch), read from a fresh catalog copy at every scan so that it
// follows DDL without reconnecting.

#include <memory>

#include "query/src/modules/module.h"

namespace rerazuder::query::external {

std::shared_ptr<const ExternalModule> make_schema_tables_module();

}  // namespace rerazuder::query::external
