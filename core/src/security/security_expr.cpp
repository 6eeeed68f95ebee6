#include "core/src/security/security_expr.h"

#include <array>

#include <fmt/format.h>

#include "core/src/json_read_context.h"
#include "core/src/schema/debug_text.h"
#include "core/src/value_debug.h"
#include "platform/src/invariant.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 6> kTags = {"true", "column_eq_current_user", "column_eq_value",
                                                   "and",  "or",                     "not"};
constexpr std::array<std::string_view, 6> kNames = {"True", "ColumnEqCurrentUser", "ColumnEqValue",
                                                    "And",  "Or",                  "Not"};
constexpr std::array<std::string_view, 6> kVariantExpectations = {
    "struct variant SecurityExpr::True", "struct variant SecurityExpr::ColumnEqCurrentUser",
    "struct variant SecurityExpr::ColumnEqValue", "struct variant SecurityExpr::And",
    "struct variant SecurityExpr::Or", "struct variant SecurityExpr::Not"};

bool is_binary(SecurityExprKind kind) { return kind == SecurityExprKind::And || kind == SecurityExprKind::Or; }

// "ColumnEqValue"; the JSON tag "column_eq_value".
std::string_view security_expr_kind_name(SecurityExprKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::string_view security_expr_kind_tag(SecurityExprKind kind) { return kTags[static_cast<std::size_t>(kind)]; }

}  // namespace

SecurityExpr SecurityExpr::column_eq_current_user(uint16_t column) {
    SecurityExpr out;
    out.kind = SecurityExprKind::ColumnEqCurrentUser;
    out.column = column;
    return out;
}

SecurityExpr SecurityExpr::column_eq_value(uint16_t column, Value value) {
    SecurityExpr out;
    out.kind = SecurityExprKind::ColumnEqValue;
    out.column = column;
    out.value = std::move(value);
    return out;
}

SecurityExpr SecurityExpr::binary(SecurityExprKind kind, SecurityExpr left, SecurityExpr right) {
    if (!is_binary(kind)) platform::invariant_failed("SecurityExpr::binary takes And or Or");
    SecurityExpr out;
    out.kind = kind;
    out.operands.reserve(2);
    out.operands.push_back(std::move(left));
    out.operands.push_back(std::move(right));
    return out;
}

SecurityExpr SecurityExpr::negate(SecurityExpr expression) {
    SecurityExpr out;
    out.kind = SecurityExprKind::Not;
    out.operands.push_back(std::move(expression));
    return out;
}

std::string SecurityExpr::debug() const {
    const std::string_view name = security_expr_kind_name(kind);
    switch (kind) {
        case SecurityExprKind::True: return std::string(name);
        case SecurityExprKind::ColumnEqCurrentUser:
            return dt::record(name, {{"column", std::to_string(column)}});
        case SecurityExprKind::ColumnEqValue:
            return dt::record(name, {{"column", std::to_string(column)}, {"value", value_debug(value)}});
        case SecurityExprKind::And:
        case SecurityExprKind::Or: return dt::record(name, {{"left", left().debug()}, {"right", right().debug()}});
        case SecurityExprKind::Not: return dt::record(name, {{"expression", expression().debug()}});
    }
    return std::string(name);
}

void SecurityExpr::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("kind");
    out.string(security_expr_kind_tag(kind));
    switch (kind) {
        case SecurityExprKind::True: break;
        case SecurityExprKind::ColumnEqCurrentUser:
            out.key("column");
            out.number(column);
            break;
        case SecurityExprKind::ColumnEqValue:
            out.key("column");
            out.number(column);
            out.key("value");
            value.write_json(out);
            break;
        case SecurityExprKind::And:
        case SecurityExprKind::Or:
            out.key("left");
            left().write_json(out);
            out.key("right");
            right().write_json(out);
            break;
        case SecurityExprKind::Not:
            out.key("expression");
            expression().write_json(out);
            break;
    }
    out.end_object();
}

std::string SecurityExpr::to_json_text() const {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer);
    return out;
}

Result<json::JsonValue> SecurityExpr::to_json_value() const {
    json::JsonObject object;
    object.insert("kind", security_expr_kind_tag(kind));
    switch (kind) {
        case SecurityExprKind::True: break;
        case SecurityExprKind::ColumnEqCurrentUser: object.insert("column", column); break;
        case SecurityExprKind::ColumnEqValue: {
            object.insert("column", column);
            auto tree = value.serialize();
            if (!tree) return fail(std::move(tree.error()));
            object.insert("value", std::move(*tree));
            break;
        }
        case SecurityExprKind::And:
        case SecurityExprKind::Or: {
            auto l = left().to_json_value();
            if (!l) return l;
            auto r = right().to_json_value();
            if (!r) return r;
            object.insert("left", std::move(*l));
            object.insert("right", std::move(*r));
            break;
        }
        case SecurityExprKind::Not: {
            auto inner = expression().to_json_value();
            if (!inner) return inner;
            object.insert("expression", std::move(*inner));
            break;
        }
    }
    return json::JsonValue(std::move(object));
}

json::ReadResult<SecurityExpr> read_security_expr(json::Node node) {
    auto variant = schema_json::read_internal(node, "internally tagged enum SecurityExpr", kTags);
    if (!variant) return json::Failure(std::move(variant.error()));
    const auto kind = static_cast<SecurityExprKind>(variant->index);
    const json::RecordShape shape{kVariantExpectations[variant->index]};
    SecurityExpr out;
    out.kind = kind;
    json::ReadStatus status;
    switch (kind) {
        case SecurityExprKind::True: status = json::expect_no_fields(variant->fields); break;
        case SecurityExprKind::ColumnEqCurrentUser:
            status = schema_json::read_fields(variant->fields, shape, {json::required("column", out.column)});
            break;
        case SecurityExprKind::ColumnEqValue:
            status = schema_json::read_fields(
                variant->fields, shape,
                {json::required("column", out.column), json::required("value", out.value, &Value::deserialize)});
            break;
        case SecurityExprKind::And:
        case SecurityExprKind::Or: {
            SecurityExpr left, right;
            status = schema_json::read_fields(variant->fields, shape,
                                              {json::required("left", left, &read_security_expr),
                                               json::required("right", right, &read_security_expr)});
            if (status) out = SecurityExpr::binary(kind, std::move(left), std::move(right));
            break;
        }
        case SecurityExprKind::Not: {
            SecurityExpr expression;
            status = schema_json::read_fields(variant->fields, shape,
                                              {json::required("expression", expression, &read_security_expr)});
            if (status) out = SecurityExpr::negate(std::move(expression));
            break;
        }
    }
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
