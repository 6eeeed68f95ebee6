#include "core/src/security/security_expr.h"

#include <array>

#include <fmt/format.h>

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "core/src/schema/json_nesting.h"
#include "core/src/value.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr std::array<std::string_view, 6> kTags = {"true", "column_eq_current_user", "column_eq_value",
                                                   "and",  "or",                     "not"};
constexpr json::InternalTagging kTagging{"internally tagged enum SecurityExpr", kTags};
constexpr std::array<std::string_view, 6> kNames = {"True", "ColumnEqCurrentUser", "ColumnEqValue",
                                                    "And",  "Or",                  "Not"};
constexpr std::array<std::string_view, 6> kVariantExpectations = {
    "struct variant SecurityExpr::True", "struct variant SecurityExpr::ColumnEqCurrentUser",
    "struct variant SecurityExpr::ColumnEqValue", "struct variant SecurityExpr::And",
    "struct variant SecurityExpr::Or", "struct variant SecurityExpr::Not"};

bool is_binary(SecurityExprKind kind) { return kind == SecurityExprKind::And || kind == SecurityExprKind::Or; }

// "ColumnEqValue"; the JSON tag "column_eq_value".
std::string_view security_expr_kind_name(SecurityExprKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// Each kind's fields; And, Or and Not name the positions of their operand
// list, which the reader sizes first.
constexpr auto kColumnEqCurrentUserForm = json::record_form<SecurityExpr>(
    {kVariantExpectations[1]}, &schema_json::read_fields, json::field("column", &SecurityExpr::column));
constexpr auto kColumnEqValueForm = json::record_form<SecurityExpr>(
    {kVariantExpectations[2]}, &schema_json::read_fields, json::field("column", &SecurityExpr::column),
    json::field("value", &SecurityExpr::value, &Value::deserialize).shown_as(&value_debug));
constexpr auto binary_form(SecurityExprKind kind) {
    return json::record_form<SecurityExpr>(
        {kVariantExpectations[static_cast<std::size_t>(kind)]}, &schema_json::read_fields,
        json::element_field("left", &SecurityExpr::operands, 0, &read_security_expr),
        json::element_field("right", &SecurityExpr::operands, 1, &read_security_expr));
}
constexpr auto kNotForm = json::record_form<SecurityExpr>(
    {kVariantExpectations[5]}, &schema_json::read_fields,
    json::element_field("expression", &SecurityExpr::operands, 0, &read_security_expr));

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

namespace {

std::string debug_security_expr(const SecurityExpr& expr) {
    const std::string_view name = security_expr_kind_name(expr.kind);
    switch (expr.kind) {
        case SecurityExprKind::True: return std::string(name);
        case SecurityExprKind::ColumnEqCurrentUser: return dt::described(kColumnEqCurrentUserForm, expr);
        case SecurityExprKind::ColumnEqValue: return dt::described(kColumnEqValueForm, expr);
        case SecurityExprKind::And:
        case SecurityExprKind::Or: return dt::described(binary_form(expr.kind), expr);
        case SecurityExprKind::Not: return dt::described(kNotForm, expr);
    }
    return std::string(name);
}

void write_security_expr(json::JsonWriter& out, const SecurityExpr& expr) {
    kTagging.write(out, static_cast<std::size_t>(expr.kind), [&](json::JsonWriter& fields) {
        switch (expr.kind) {
            case SecurityExprKind::True: break;
            case SecurityExprKind::ColumnEqCurrentUser: kColumnEqCurrentUserForm.write_fields(fields, expr); break;
            case SecurityExprKind::ColumnEqValue: kColumnEqValueForm.write_fields(fields, expr); break;
            case SecurityExprKind::And:
            case SecurityExprKind::Or: binary_form(expr.kind).write_fields(fields, expr); break;
            case SecurityExprKind::Not: kNotForm.write_fields(fields, expr); break;
        }
    });
}

constexpr RecordForms<SecurityExpr> kSecurityExprForms{&write_security_expr, &debug_security_expr};

}  // namespace

const RecordForms<SecurityExpr>& record_forms(const SecurityExpr*) { return kSecurityExprForms; }

void measure_json_depth(json::WrittenDepth& depth, const SecurityExpr& expr, std::size_t above) {
    if (!depth.enter<SecurityExpr, &measure_json_depth>(expr, above) || !depth.open(above + 1)) return;
    switch (expr.kind) {
        case SecurityExprKind::True: break;
        case SecurityExprKind::ColumnEqCurrentUser: kColumnEqCurrentUserForm.measure_fields(depth, expr, above + 1); break;
        case SecurityExprKind::ColumnEqValue: kColumnEqValueForm.measure_fields(depth, expr, above + 1); break;
        case SecurityExprKind::And:
        case SecurityExprKind::Or: binary_form(expr.kind).measure_fields(depth, expr, above + 1); break;
        case SecurityExprKind::Not: kNotForm.measure_fields(depth, expr, above + 1); break;
    }
}

Result<void> SecurityExpr::tree_form_fits() const {
    if (kind == SecurityExprKind::ColumnEqValue) {
        RZ_TRY_VOID(value.serialize());
    }
    for (const SecurityExpr& operand : operands) {
        if (auto fits = operand.tree_form_fits(); !fits) return fits;
    }
    return {};
}

Result<json::JsonValue> SecurityExpr::to_json_value() const {
    RZ_TRY_VOID(tree_form_fits());
    return json::tree_of(*this);
}

json::ReadResult<SecurityExpr> read_security_expr(json::Node node) {
    auto variant = schema_json::read_internal(node, kTagging.expected, kTagging.tags);
    if (!variant) return json::Failure(std::move(variant.error()));
    const auto kind = static_cast<SecurityExprKind>(variant->index);
    SecurityExpr out;
    out.kind = kind;
    json::ReadStatus status;
    switch (kind) {
        case SecurityExprKind::True: status = json::expect_no_fields(variant->fields); break;
        case SecurityExprKind::ColumnEqCurrentUser:
            status = kColumnEqCurrentUserForm.read_into(variant->fields, out);
            break;
        case SecurityExprKind::ColumnEqValue: status = kColumnEqValueForm.read_into(variant->fields, out); break;
        case SecurityExprKind::And:
        case SecurityExprKind::Or:
            out.operands.resize(2);
            status = binary_form(kind).read_into(variant->fields, out);
            break;
        case SecurityExprKind::Not:
            out.operands.resize(1);
            status = kNotForm.read_into(variant->fields, out);
            break;
    }
    if (!status) return json::Failure(std::move(status.error()));
    return out;
}

}  // namespace rerazuder::core
