#include "core/src/serialization/column_def_form.h"

#include <fmt/format.h>

#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/serialization/column_type_form.h"
#include "core/src/serialization/value_form.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr std::string_view kDefaultNames[] = {"Static", "Now", "Uuid"};

Result<void> check_default_persistable(const DefaultExpr& def) {
    if (def.kind() != DefaultKind::Static) return {};
    return def.value().check_persistable_in_json();
}

}  // namespace

json::ReadResult<ColumnFlags> deserialize_column_flags(json::Node node) {
    return read_column_flags(node);
}

json::ReadResult<DefaultExpr> deserialize_default_expr(json::Node node) {
    auto variant = json::read_external_variant(node, kDefaultNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    switch (variant->index) {
        case 0: {
            auto content = json::newtype_content(*variant);
            if (!content) return json::Failure(std::move(content.error()));
            auto value = deserialize_value(*content);
            if (!value) return json::Failure(std::move(value.error()));
            return DefaultExpr::static_value(std::move(*value));
        }
        default:
            if (auto unit = json::expect_unit_content(*variant); !unit) {
                return json::Failure(std::move(unit.error()));
            }
            return variant->index == 1 ? DefaultExpr::now() : DefaultExpr::uuid();
    }
}

json::ReadResult<ColumnDef> deserialize_column_def(json::Node node) {
    ColumnDef column;
    // The last two keep their preset none when the array form stops early.
    auto status = json::read_record(
        node, {"struct ColumnDef"},
        {json::required("id", column.id),
         json::required("name", column.name),
         json::required("ty", column.ty, &deserialize_type_id),
         json::required("flags", column.flags, &deserialize_column_flags),
         json::with_default("default_value", column.default_value,
                            json::optional_of(&deserialize_default_expr)),
         json::with_default("embedding_source", column.embedding_source,
                            json::optional_of(&read_embedding_source))});
    if (!status) return json::Failure(std::move(status.error()));
    return column;
}

json::ReadResult<std::vector<ColumnDef>> deserialize_column_def_list(
    std::span<const json::JsonValue> elements) {
    std::vector<ColumnDef> columns;
    columns.reserve(json::list_reserve_count<ColumnDef>(elements.size()));
    for (const json::JsonValue& element : elements) {
        auto column = deserialize_column_def(element);
        if (!column) return json::Failure(std::move(column.error()));
        columns.push_back(std::move(*column));
    }
    return columns;
}

Result<void> serialize_default_expr(const DefaultExpr& def, json::JsonWriter& out) {
    if (auto check = check_default_persistable(def); !check) return check;
    write_json(out, def);
    return {};
}

Result<void> serialize_column_def(const ColumnDef& column, json::JsonWriter& out) {
    if (column.default_value) {
        if (auto check = check_default_persistable(*column.default_value); !check) {
            return fail(Error::invalid_argument(
                fmt::format("default of column '{}': {}", column.name, check.error().text())));
        }
    }
    write_json(out, column);
    return {};
}

}  // namespace rerazuder::core
