#pragma once

// The table engine's side of adding a column, and the standalone settle of
// a table checkpoint. Both refuse a read-only replica and a table poisoned
// by a post-commit failure before anything else.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/error.h"
#include "core/src/schema/column_def.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

struct PlannedColumn {
    ColumnDef column;
    Schema schema;
};

// The new column (id one above the largest, never a gap's) and the schema
// holding it with schema_id one higher; nothing changes. Schema "column {}
// already exists", "column id space exhausted", "schema id space
// exhausted", or the schema validation's refusal.
Result<PlannedColumn> plan_added_column(const TableEngine& table, const std::string& name, TypeId type,
                                        ColumnFlags flags, std::optional<DefaultExpr> default_value);

// Commits the table's pending private changes, or returns the epoch its
// state stands at. Full "standalone transaction id namespace exhausted" for
// an owned log whose ids are used up.
Result<std::uint64_t> settle_standalone_changes(TableEngine& table);

}  // namespace rerazuder::core
