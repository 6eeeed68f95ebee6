#include "query/src/functions/sql_value.h"

#include <fmt/format.h>

#include "query/src/functions/value_text.h"

namespace rerazuder::query::functions {

std::string_view storage_class_name(SqlKind kind) {
    switch (kind) {
        case SqlKind::Null: return "NULL";
        case SqlKind::Int64: return "INTEGER";
        case SqlKind::Float64: return "REAL";
        case SqlKind::Text: return "TEXT";
        case SqlKind::Blob: return "BLOB";
    }
    return "NULL";
}

SqlValue SqlValue::of(const SqlArg& arg) {
    switch (arg.kind()) {
        case SqlKind::Null: return null();
        case SqlKind::Int64: return int64(arg.int64());
        case SqlKind::Float64: return float64(arg.float64());
        case SqlKind::Text: return text(std::string(arg.bytes()));
        case SqlKind::Blob: return blob(std::string(arg.bytes()));
    }
    return null();
}

SqlArg SqlValue::view() const {
    switch (kind()) {
        case SqlKind::Null: return SqlArg::null();
        case SqlKind::Int64: return SqlArg::int64(int64());
        case SqlKind::Float64: return SqlArg::float64(float64());
        case SqlKind::Text: return SqlArg::text(bytes());
        case SqlKind::Blob: return SqlArg::blob(bytes());
    }
    return SqlArg::null();
}

std::string debug_text(const SqlValue& value) {
    switch (value.kind()) {
        case SqlKind::Null: return "NULL";
        case SqlKind::Int64: return fmt::format("{}", value.int64());
        case SqlKind::Float64: return float64_text(value.float64());
        case SqlKind::Text: return fmt::format("'{}'", value.bytes());
        case SqlKind::Blob: return "x'" + lower_hex(value.bytes()) + "'";
    }
    return "NULL";
}

}  // namespace rerazuder::query::functions
