/*
 * Turns the Arrow schema of a query result into an engine schema, refusing results that cannot
 * become a table. infer_ctas_schema walks the fields in order and asks ctas_column_type for each
 * type, so the first field that fails ends the walk with its error and no partial schema is
 * returned.
 */
#include "query/src/ddl/ctas_columns.h"

#include <fmt/format.h>

namespace rerazuder::query::ddl {

QueryResult<core::TypeId> ctas_column_type(const arrow::ArrowType& type) {
    using arrow::TypeCode;
    switch (type.code()) {
        case TypeCode::Boolean: return core::TypeId(core::TypeKind::Bool);
        case TypeCode::Int8:
        case TypeCode::Int16:
        case TypeCode::UInt8:
        case TypeCode::UInt16:
        case TypeCode::UInt32:
        case TypeCode::UInt64:
        case TypeCode::Int64: return core::TypeId(core::TypeKind::Int64);
        case TypeCode::Int32: return core::TypeId(core::TypeKind::Int32);
        case TypeCode::Float32: return core::TypeId(core::TypeKind::Float32);
        case TypeCode::Float64: return core::TypeId(core::TypeKind::Float64);
        case TypeCode::Timestamp: return core::TypeId(core::TypeKind::TimestampNanos);
        case TypeCode::Date32: return core::TypeId(core::TypeKind::Date32);
        case TypeCode::Date64: return core::TypeId(core::TypeKind::Date64);
        case TypeCode::Binary:
        case TypeCode::Utf8: return core::TypeId(core::TypeKind::Bytes);
        default:
            return fail(QueryError::schema(
                fmt::format("CREATE TABLE AS SELECT does not support Arrow type {}", type.to_string())));
    }
}

QueryResult<core::Schema> infer_ctas_schema(const arrow::Schema& result) {
    if (result.size() == 0) {
        return fail(QueryError::schema("CREATE TABLE AS SELECT requires at least one result column"));
    }
    core::Schema schema;
    schema.columns.reserve(result.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        const arrow::Field& field = result.fields()[i];
        // Only the key position has this message. A Null type further along reaches
        // ctas_column_type, matches no case there and is refused as an unsupported Arrow type.
        if (i == 0 && field.type.code() == arrow::TypeCode::Null) {
            return fail(QueryError::schema("CREATE TABLE AS SELECT inferred a NULL primary key"));
        }
        auto type = ctas_column_type(field.type);
        if (!type) return fail(std::move(type.error()));
        core::ColumnDef column;
        // Column ids are one-based positions: field 0 becomes id 1, field 1 becomes id 2.
        column.id = static_cast<std::uint16_t>(i + 1);
        column.name = field.name;
        column.ty = *type;
        // The result field's own nullability is not consulted: every column after the key is
        // declared nullable.
        column.flags.bits = i == 0 ? core::ColumnFlags::kPrimaryKey : core::ColumnFlags::kNullable;
        schema.columns.push_back(std::move(column));
    }
    return schema;
}

}  // namespace rerazuder::query::ddl
