#pragma once

// The migrations document, read from the text: a list of migrations, each a
// version, a name and its operations, each operation an object whose one key
// names it and whose value is its payload.

#include <vector>

#include "kit-core/src/schema/migration.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

platform::json::ReadResult<std::vector<Migration>> read_migration_list(platform::json::JsonTextReader& in);

// {"add_column": {"table": "t", "column": "c"}}, {"raw_sql": "..."}.
platform::json::ReadResult<MigrationOp> read_migration_op(platform::json::JsonTextReader& in);

}  // namespace rerazuder::kit
