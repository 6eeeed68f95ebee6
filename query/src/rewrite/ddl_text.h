#pragma once

// The small, forgiving readers of the CREATE, DROP and ALTER TABLE texts
// the pipeline carries out against the engine itself (not the SQL parser's
// syntax tree). Every error is the Schema variant ("schema error: ...").
// CREATE TABLE reads IF NOT EXISTS in any letter case; its columns never
// get the nullable bit (only primary key 0x02 and auto-increment 0x20).

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/include/database/database.h"
#include "core/include/schema.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::rewrite {

struct CreateTableText {
    std::string name;
    core::Schema schema;
};

struct DropTableText {
    std::string name;
    bool if_exists = false;
};

struct RenameTable {
    std::string table;
    std::string new_name;
};
struct RenameColumn {
    std::string table;
    std::string column;
    std::string new_name;
};
struct AlterColumnType {
    std::string table;
    std::string column;
    core::TypeId ty{core::TypeKind::Bool};
};
struct SetNotNull {
    std::string table;
    std::string column;
};
struct DropNotNull {
    std::string table;
    std::string column;
};
using AlterTableText = std::variant<RenameTable, RenameColumn, AlterColumnType, SetNotNull, DropNotNull>;

QueryResult<CreateTableText> parse_create_table_text(std::string_view text);
QueryResult<DropTableText> parse_drop_table_text(std::string_view text);
QueryResult<AlterTableText> parse_alter_table_text(std::string_view text);

// int/int8/int64/bigint/integer, real/float/double/float8/float64,
// text/bytes/string/varchar, bool/boolean; else "unsupported column type: {}".
QueryResult<core::TypeId> read_column_type(std::string_view word);

struct Identifier {
    std::string name;
    std::string_view rest;
};
QueryResult<Identifier> read_identifier(std::string_view text, std::string_view missing);
// The same, with nothing but semicolons and white space after it.
QueryResult<std::string> read_single_identifier(std::string_view text, std::string_view missing);

// A column's current flags, by exact name.
QueryResult<core::ColumnFlags> column_flags_by_name(const core::Database& database, std::string_view table,
                                                    std::string_view column);

}  // namespace rerazuder::query::rewrite
