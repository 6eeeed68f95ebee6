#include "core/src/schema/json_nesting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/schema/check_expr_form.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

// Levels a schema document has open where a check expression starts: the
// schema object, "constraints", "checks" and the check constraint object.
constexpr std::size_t kCheckExprBase = 4;

}  // namespace

void measure_json_depth(json::WrittenDepth& depth, const Value& value, std::size_t above) {
    auto tree = value.serialize();
    if (tree) {
        depth.reach_value(*tree, above);
    } else {
        depth.reach(above + 1);
    }
}

void measure_json_depth(json::WrittenDepth& depth, const TypeId& type, std::size_t above) {
    // {"kind": ...}, an enumeration's "variants" a list inside it.
    depth.reach(above + (type.kind() == TypeKind::Enum ? 2 : 1));
}

void measure_json_depth(json::WrittenDepth& depth, const DefaultExpr& def, std::size_t above) {
    // {"Static": value}; the other kinds are bare names.
    if (def.kind() != DefaultKind::Static || !depth.open(above + 1)) return;
    measure_json_depth(depth, def.value(), above + 1);
}

// A kind is a bare name (True) or {"Kind": content}: a column id, a value,
// one operand, the regex's record or a list of operands.
void measure_json_depth(json::WrittenDepth& depth, const CheckExpr& expr, std::size_t above) {
    if (!depth.enter<CheckExpr, &measure_json_depth>(expr, above)) return;
    if (expr.kind == CheckExprKind::True || !depth.open(above + 1)) return;
    const std::size_t level = above + 1;
    switch (expr.kind) {
        case CheckExprKind::Col:
        case CheckExprKind::IsNull:
        case CheckExprKind::IsNotNull: break;
        case CheckExprKind::Lit: measure_json_depth(depth, expr.literal, level); break;
        case CheckExprKind::Not: measure_json_depth(depth, expr.operands.at(0), level); break;
        case CheckExprKind::Regex: kRegexCheckForm.measure(depth, expr, level); break;
        default:
            if (!depth.open(level + 1)) break;
            for (const CheckExpr& operand : expr.operands) measure_json_depth(depth, operand, level + 1);
            break;
    }
}

std::size_t check_expr_json_depth(const CheckExpr& expr) {
    json::WrittenDepth depth(json::WrittenDepth::Past::measured);
    measure_json_depth(depth, expr, 0);
    return depth.deepest();
}

std::size_t schema_json_depth(const Schema& schema) {
    json::WrittenDepth depth(json::WrittenDepth::Past::measured);
    measure_json_depth(depth, schema, 0);
    return depth.deepest();
}

namespace {

Result<void> check_literals(const CheckConstraint& check) {
    std::vector<const CheckExpr*> pending{&check.expr};
    while (!pending.empty()) {
        const CheckExpr* node = pending.back();
        pending.pop_back();
        if (node->kind == CheckExprKind::Lit) {
            if (auto stored = node->literal.check_persistable_in_json(); !stored) {
                return fail(Error::schema(fmt::format("check constraint '{}' literal: {}",
                                                      check.name, stored.error().text())));
            }
        }
        for (const CheckExpr& operand : node->operands) pending.push_back(&operand);
    }
    return {};
}

}  // namespace

Result<void> validate_schema_persistable(const Schema& schema) {
    constexpr std::size_t limit = platform::json::max_json_nesting;
    for (const ColumnDef& column : schema.columns) {
        if (!column.default_value || column.default_value->kind() != DefaultKind::Static) continue;
        if (auto stored = column.default_value->value().check_persistable_in_json(); !stored) {
            return fail(Error::schema(fmt::format("DEFAULT value for column '{}' cannot be stored: {}",
                                                  column.name, stored.error().text())));
        }
    }
    for (const CheckConstraint& check : schema.constraints.checks) {
        if (auto literals = check_literals(check); !literals) return literals;
        json::WrittenDepth measured(json::WrittenDepth::Past::measured);
        measure_json_depth(measured, check.expr, kCheckExprBase);
        const std::size_t depth = measured.deepest();
        if (depth > limit) {
            return fail(Error::schema(fmt::format(
                "check constraint '{}' nests too deeply: the schema JSON would open {} levels of "
                "arrays and objects, at most {} can be read back",
                check.name, depth, limit)));
        }
    }
    const std::size_t depth = schema_json_depth(schema);
    if (depth > limit) {
        return fail(Error::schema(fmt::format(
            "schema JSON would open {} levels of arrays and objects, at most {} can be read back",
            depth, limit)));
    }
    return {};
}

}  // namespace rerazuder::core
