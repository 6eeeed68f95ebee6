#pragma once

// The table engine's half of a column change: ALTER COLUMN checked against the
// table's schema and data, and the planning and settling of an added column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/schema/column_def.h"
#include "core/src/schema/schema.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

// The table engine's half of ALTER COLUMN: checks a change to one column
// against the table's schema and data and builds the schema that carries it.
// Nothing is written and no stored row is rewritten, so a type change on a
// table with rows is allowed only where stored values need no conversion.

namespace rerazuder::core {

// Every part optional; an absent part leaves that property as it was. For the
// default and the embedding source a present part holding none removes it.
struct ColumnChange {
    std::optional<std::string> name;
    std::optional<TypeId> ty;
    std::optional<ColumnFlags> flags;
    std::optional<std::optional<DefaultExpr>> default_value;
    std::optional<std::optional<EmbeddingSource>> embedding_source;
};

// The change restates the column as stored.
struct ColumnUnchanged {
    ColumnDef column;
};

// The new column and the schema holding it, its schema id one higher.
struct ColumnChanged {
    ColumnDef column;
    Schema schema;
};

using AlterColumnOutcome = std::variant<ColumnUnchanged, ColumnChanged>;

// Checks, in order: no staged writes; the column exists (exact name); a new
// name (trimmed of white space) is not empty and not another column's; only
// NULLABLE among the flags changes; a type change is not on an indexed column
// and, on a table holding rows, only Int64 and TimestampNanos into each other;
// clearing NULLABLE finds no NULL among the rows visible at `at`; the schema id
// is not exhausted; the new schema passes the whole schema validation, so
// nothing is published that a later open would refuse. The first failure is
// returned and nothing changes.
Result<AlterColumnOutcome> alter_column_def(const TableEngine& table, std::string_view column_name,
                                            const ColumnChange& change, const SnapshotStamp& at,
                                            const CancellationScope* scope = nullptr);

// Whether a row visible at `at` lacks the column or holds NULL in it. Rows
// past their TTL count: the TTL hides them only until it is changed or cleared.
Result<bool> column_has_nulls(const TableEngine& table, uint16_t column_id, const SnapshotStamp& at,
                              const CancellationScope* scope = nullptr);

// The table engine's side of adding a column, and the standalone settle of
// a table checkpoint. Both refuse a read-only replica and a table poisoned
// by a post-commit failure before anything else.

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
