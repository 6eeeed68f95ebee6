#include "core/src/serialization/column_def_form.h"

#include <fmt/format.h>
#include <string>

#include "core/src/schema/json_nesting.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_text.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/serialization/value_form.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {

namespace json = platform::json;

Result<void> check_default_persistable(const DefaultExpr& def) {
    if (def.kind() != DefaultKind::Static) return {};
    return def.value().check_persistable_in_json();
}

Error column_default_error(const ColumnDef& column, const Error& cause) {
    return Error::invalid_argument(fmt::format("default of column '{}': {}", column.name, cause.text()));
}

// The embedding source holds no numbers a text round trip could alter.
json::JsonValue embedding_source_tree(const EmbeddingSource& source) {
    auto tree = json::parse_json(to_compact_json(source));
    if (!tree) {
        platform::invariant_failed(fmt::format("embedding source JSON does not parse: {}", tree.error().text()));
    }
    return std::move(*tree);
}

}  // namespace

json::ReadResult<ColumnDef> deserialize_column_def(json::Node node) { return read_column_def(node); }

json::ReadResult<std::vector<ColumnDef>> deserialize_column_def_list(
    std::span<const json::JsonValue> elements) {
    std::vector<ColumnDef> columns;
    columns.reserve(json::list_reserve_count<ColumnDef>(elements.size()));
    for (const json::JsonValue& element : elements) {
        auto column = read_column_def(element);
        if (!column) return json::Failure(std::move(column.error()));
        columns.push_back(std::move(*column));
    }
    return columns;
}

json::ReadResult<ColumnDef> column_def_from_json(std::string_view text) {
    return read_record_text(text, &read_column_def);
}

json::ReadResult<ColumnDef> read_column_def_stream(std::istream& in, std::size_t limit) {
    return read_record_stream(in, limit, &read_column_def);
}

Result<void> check_column_def_persistable(const ColumnDef& column) {
    if (column.default_value) {
        if (auto check = check_default_persistable(*column.default_value); !check) {
            return fail(column_default_error(column, check.error()));
        }
    }
    return {};
}

Result<void> serialize_column_def(const ColumnDef& column, json::JsonWriter& out) {
    if (auto check = check_column_def_persistable(column); !check) return check;
    write_json(out, column);
    return {};
}

Result<json::JsonValue> default_expr_to_json_value(const DefaultExpr& def) {
    const std::string_view name = kDefaultKindNames[static_cast<std::size_t>(def.kind())];
    if (def.kind() == DefaultKind::Static) return value_variant_tree(name, def.value());
    return json::JsonValue(name);
}

Result<json::JsonValue> column_def_to_json_value(const ColumnDef& column) {
    json::JsonObject object;
    object.reserve(6);
    object.insert("id", column.id);
    object.insert("name", column.name);
    object.insert("ty", column.ty.serialize());
    object.insert("flags", single_key_object("bits", column.flags.bits));
    if (column.default_value) {
        auto def = default_expr_to_json_value(*column.default_value);
        if (!def) return fail(column_default_error(column, def.error()));
        object.insert("default_value", std::move(*def));
    }
    if (column.embedding_source) {
        object.insert("embedding_source", embedding_source_tree(*column.embedding_source));
    }
    return json::JsonValue(std::move(object));
}

namespace {

namespace json = platform::json;

// Recursion is bounded: the caller checked the depth first.
Result<json::JsonValue> tree_of(const CheckExpr& expr) {
    const std::string_view name = check_expr_kind_name(expr.kind);
    switch (expr.kind) {
        case CheckExprKind::True: return json::JsonValue(name);
        case CheckExprKind::Col:
        case CheckExprKind::IsNull:
        case CheckExprKind::IsNotNull: return column_variant_tree(name, expr.column);
        case CheckExprKind::Lit: return value_variant_tree(name, expr.literal);
        case CheckExprKind::Not: {
            auto operand = tree_of(expr.operands.at(0));
            if (!operand) return operand;
            return single_key_object(name, std::move(*operand));
        }
        case CheckExprKind::Regex: {
            json::JsonObject fields;
            fields.reserve(4);
            fields.insert("col", expr.column);
            fields.insert("pattern", expr.pattern);
            fields.insert("negated", expr.negated);
            fields.insert("case_insensitive", expr.case_insensitive);
            return single_key_object(name, std::move(fields));
        }
        default: {
            json::JsonArray operands;
            operands.reserve(2);
            for (const CheckExpr& operand : expr.operands) {
                auto tree = tree_of(operand);
                if (!tree) return tree;
                operands.push_back(std::move(*tree));
            }
            return single_key_object(name, std::move(operands));
        }
    }
}

}  // namespace

Result<json::JsonValue> check_expr_to_json_value(const CheckExpr& expr) {
    const std::size_t depth = check_expr_json_depth(expr);
    if (depth > json::max_json_nesting) {
        return fail(Error::invalid_argument(fmt::format(
            "check expression nests too deeply: its JSON would open {} levels of arrays and "
            "objects, at most {} can be read back",
            depth, json::max_json_nesting)));
    }
    return tree_of(expr);
}

}  // namespace rerazuder::core
