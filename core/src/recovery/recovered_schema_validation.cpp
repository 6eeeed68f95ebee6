#include "core/src/recovery/recovered_schema_validation.h"

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/src/schema/schema_validation.h"

namespace rerazuder::core {

namespace {

constexpr uint8_t kMaxDecimalPrecision = 38;

bool valid_decimal(const TypeId& type) {
    const int precision = type.precision();
    return precision >= 1 && precision <= kMaxDecimalPrecision && std::abs(int{type.scale()}) <= precision;
}

bool valid_enum(const TypeId& type) {
    const std::vector<std::string>& variants = type.variants();
    std::set<std::string_view> seen;
    for (const std::string& variant : variants) {
        if (variant.empty() || !seen.insert(variant).second) return false;
    }
    return !variants.empty();
}

Result<void> check_columns(const Schema& schema) {
    std::set<uint16_t> ids;
    std::set<std::string_view> names;
    for (const ColumnDef& column : schema.columns) {
        if (!ids.insert(column.id).second || !names.insert(column.name).second) {
            return fail(Error::schema("recovered schema contains duplicate columns"));
        }
        if (column.ty.kind() == TypeKind::Decimal128 && !valid_decimal(column.ty)) {
            return fail(Error::schema(fmt::format("column {} has invalid decimal precision or scale", column.name)));
        }
        if (column.ty.kind() == TypeKind::Enum && !valid_enum(column.ty)) {
            return fail(Error::schema(fmt::format("column {} has invalid enum variants", column.name)));
        }
    }
    return {};
}

Result<void> check_indexes(const Schema& schema) {
    std::set<std::string_view> names;
    for (const IndexDef& index : schema.indexes) {
        if (auto ok = validate_index_options(index); !ok) return ok;
        if (index.name.empty() || !names.insert(index.name).second || schema.find_column(index.column_id) == nullptr) {
            return fail(Error::schema(
                fmt::format("recovered index {} references missing column {}", index.name, index.column_id)));
        }
    }
    return {};
}

Result<void> check_colocation(const Schema& schema) {
    std::set<uint16_t> placed;
    for (const std::vector<uint16_t>& group : schema.colocation) {
        bool valid = !group.empty();
        for (uint16_t id : group) {
            if (!valid) break;
            valid = schema.find_column(id) != nullptr && placed.insert(id).second;
        }
        if (!valid) return fail(Error::schema("recovered schema contains invalid column co-location groups"));
    }
    return {};
}

}  // namespace

Result<void> validate_recovered_schema(const Schema& schema) {
    if (auto ok = validate_schema_columns(schema); !ok) return ok;
    if (auto ok = validate_column_defaults(schema); !ok) return ok;
    if (auto ok = validate_index_columns(schema); !ok) return ok;
    if (auto ok = check_columns(schema); !ok) return ok;
    if (auto ok = check_indexes(schema); !ok) return ok;
    if (auto ok = check_colocation(schema); !ok) return ok;
    return validate_table_constraints(schema);
}

}  // namespace rerazuder::core
