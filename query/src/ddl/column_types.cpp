/*
 * Finds the engine type of a declared SQL type by reducing its printed form to a lowercase base
 * word and looking that up. Enumerations, arrays and decimals are settled before the table, since
 * their types are built with arguments and not from a kind alone.
 */
#include "query/src/ddl/column_types.h"

#include <array>
#include <string_view>
#include <utility>

#include "query/src/parser/printer.h"
#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::ddl {

namespace {

using core::TypeId;
using core::TypeKind;

struct TypeWord {
    std::string_view word;
    TypeKind kind;
};

// Words are compared whole, so multi-word names are stored with their single space. The array size
// must match the number of rows: a larger size would leave entries with an empty word at the end.
constexpr std::array<TypeWord, 38> kTypeWords = {{
    {"int", TypeKind::Int64},
    {"integer", TypeKind::Int64},
    {"tinyint", TypeKind::Int64},
    {"smallint", TypeKind::Int64},
    {"mediumint", TypeKind::Int64},
    {"bigint", TypeKind::Int64},
    {"int2", TypeKind::Int64},
    {"int4", TypeKind::Int64},
    {"int8", TypeKind::Int64},
    {"int64", TypeKind::Int64},
    {"real", TypeKind::Float64},
    {"float", TypeKind::Float64},
    {"double", TypeKind::Float64},
    {"float8", TypeKind::Float64},
    {"float64", TypeKind::Float64},
    {"double precision", TypeKind::Float64},
    {"text", TypeKind::Bytes},
    {"blob", TypeKind::Bytes},
    {"bytes", TypeKind::Bytes},
    {"bytea", TypeKind::Bytes},
    {"string", TypeKind::Bytes},
    {"binary", TypeKind::Bytes},
    {"varbinary", TypeKind::Bytes},
    {"varchar", TypeKind::Bytes},
    {"char varying", TypeKind::Bytes},
    {"character varying", TypeKind::Bytes},
    {"bool", TypeKind::Bool},
    {"boolean", TypeKind::Bool},
    {"date", TypeKind::Date32},
    {"time", TypeKind::Time64},
    {"datetime", TypeKind::TimestampNanos},
    {"timestamp", TypeKind::TimestampNanos},
    {"interval", TypeKind::Interval},
    {"uuid", TypeKind::Uuid},
    {"uniqueidentifier", TypeKind::Uuid},
    {"json", TypeKind::Json},
    {"jsonb", TypeKind::Json},
    {"list", TypeKind::Array},
}};

// `VARCHAR(20)` prints and lowers to `varchar(20)`, is cut at the bracket and gives `varchar`. The
// trim removes a space left in front of the bracket.
std::string base_name(const sql::DataType& type) {
    std::string printed = rewrite::ascii_lowercase(sql::to_sql(type));
    if (const auto open = printed.find('('); open != std::string::npos) printed.resize(open);
    return std::string(rewrite::trim(printed));
}

}  // namespace

std::vector<std::string> enum_member_names(const sql::DataType& type) { return type.members; }

QueryResult<TypeId> sql_type_to_type_id(const sql::DataType& type) {
    if (type.kind == sql::DataTypeKind::Enumeration) return TypeId::enumeration(enum_member_names(type));
    const std::string base = base_name(type);
    if (base == "array") return TypeId::array(0);
    // The declared precision and scale went with the brackets, so DECIMAL(10, 4) and plain NUMERIC
    // both become decimal128(38, 2).
    if (base == "decimal" || base == "numeric") return TypeId::decimal128(38, 2);
    for (const TypeWord& known : kTypeWords) {
        if (known.word != base) continue;
        // LIST is the table's one Array word and is built by the same call as ARRAY above, so both
        // spellings give the same type.
        if (known.kind == TypeKind::Array) return TypeId::array(0);
        return TypeId(known.kind);
    }
    return fail(QueryError::schema("unsupported column type: " + base));
}

}  // namespace rerazuder::query::ddl
