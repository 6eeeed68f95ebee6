// Reading a check expression: externally tagged by variant name, with
// payloads by variant shape. The tree and text readers differ in a few
// refusals and in the Regex array form.

#include <string>

#include <fmt/format.h>

#include "core/src/json_read_context.h"
#include "core/src/schema/check_expr_form.h"
#include "core/src/schema/schema_json_read.h"

namespace rerazuder::core {

using json::ReadResult;
using schema_json::note_end;
using schema_json::noted;
using schema_json::text_reading;

namespace {

ReadResult<CheckExpr> read_check_expr_node(json::Node node);

json::Failure noted_failure(const json::Node& node, json::Failure failure) {
    note_end(node);
    return failure;
}

ReadResult<CheckExpr> read_operands(CheckExprKind kind, const json::Node& content) {
    const std::string_view name = check_expr_kind_name(kind);
    const bool text = text_reading() != nullptr;
    if (!content.is_array()) {
        return noted_failure(content, json::invalid_type(content, text ? fmt::format("tuple variant CheckExpr::{}", name)
                                                                       : std::string("tuple variant")));
    }
    const auto items = content.elements();
    if (items.empty() && !text) {
        return noted_failure(content,
                             json::invalid_type(content, fmt::format("tuple variant CheckExpr::{}", name)));
    }
    if (items.size() < 2) {
        return noted_failure(
            content, json::invalid_length(items.size(), fmt::format("tuple variant CheckExpr::{} with 2 elements", name)));
    }
    if (items.size() > 2) {
        if (text) {
            const json::Node surplus = content.child(items[2]);
            note_end(surplus);
            return json::Failure(json::ReadError{"trailing characters"});
        }
        return noted_failure(content, json::surplus_elements(content, 2));
    }
    auto left = read_check_expr_node(content.child(items[0]));
    if (!left) return left;
    auto right = read_check_expr_node(content.child(items[1]));
    if (!right) return right;
    return CheckExpr::binary(kind, std::move(*left), std::move(*right));
}

ReadResult<CheckExpr> read_regex(const json::ExternalVariant& variant) {
    const bool text = text_reading() != nullptr;
    if (!variant.content) return json::invalid_type(json::unit_variant_found, "struct variant");
    const json::Node& content = *variant.content;
    if (!content.is_object() && !(text && content.is_array())) {
        return noted_failure(content, json::invalid_type(content, text ? "struct variant CheckExpr::Regex"
                                                                       : "struct variant"));
    }
    CheckExpr out = CheckExpr::regex(0, {}, false, false);
    auto status = kRegexCheckForm.read_into(content, out);
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

// The expression below a node whose nesting was checked: recursion is bounded.
ReadResult<CheckExpr> read_check_expr_node(json::Node node) {
    auto variant = schema_json::read_external(node, kCheckExprKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    const auto kind = static_cast<CheckExprKind>(variant->index);
    if (kind == CheckExprKind::True) {
        if (auto unit = json::expect_unit_content(*variant); !unit) {
            return noted_failure(node, json::Failure(std::move(unit.error())));
        }
        return CheckExpr::always_true();
    }
    if (kind == CheckExprKind::Regex) return read_regex(*variant);
    if (!variant->content) {
        const char* expected = is_binary_check_expr(kind) ? "tuple variant" : "newtype variant";
        return noted_failure(node, json::invalid_type(json::unit_variant_found, expected));
    }
    const json::Node& content = *variant->content;
    switch (kind) {
        case CheckExprKind::Col:
        case CheckExprKind::IsNull:
        case CheckExprKind::IsNotNull: {
            auto column = noted(&json::read_u16)(content);
            if (!column) return json::Failure(std::move(column.error()));
            CheckExpr out = CheckExpr::col(*column);
            out.kind = kind;
            return out;
        }
        case CheckExprKind::Lit: {
            auto value = noted(&Value::deserialize)(content);
            if (!value) return json::Failure(std::move(value.error()));
            return CheckExpr::lit(std::move(*value));
        }
        case CheckExprKind::Not: {
            auto operand = read_check_expr_node(content);
            if (!operand) return operand;
            return CheckExpr::negate(std::move(*operand));
        }
        default: return read_operands(kind, content);
    }
}

}  // namespace

ReadResult<CheckExpr> read_check_expr(json::Node node) {
    if (auto nesting = check_tree_nesting(node.value()); !nesting) {
        return noted_failure(node, json::Failure(std::move(nesting.error())));
    }
    return read_check_expr_node(node);
}

}  // namespace rerazuder::core
