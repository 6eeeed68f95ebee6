#include "core/src/serialization/check_expr_form.h"

#include <string>

#include <fmt/format.h>

#include "core/src/schema/json_nesting.h"
#include "core/src/serialization/record_tree.h"
#include "platform/src/json/json_reader.h"

namespace rerazuder::core {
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
