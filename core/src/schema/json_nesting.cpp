#include "core/src/schema/json_nesting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/src/json/json_reader.h"

namespace rerazuder::core {

namespace {

// Levels a schema document has open where a check expression starts: the
// schema object, "constraints", "checks" and the check constraint object.
constexpr std::size_t kCheckExprBase = 4;
// Where a column's default value starts: the schema object, "columns", the
// column object and the {"Static": ...} object.
constexpr std::size_t kStaticDefaultBase = 4;
// The deepest fixed part of the form: an index's product quantization data
// (schema, "indexes", index, "options", "ann", "quantization", "product").
constexpr std::size_t kFixedPartDepth = 7;

// A value that cannot be put in a tree is refused by the persistability
// check; here it counts as its one wrapping object.
std::size_t value_depth(const Value& value) {
    auto tree = value.serialize();
    return tree ? platform::json::nesting_depth(*tree) : 1;
}

}  // namespace

std::size_t check_expr_json_depth(const CheckExpr& expr) {
    std::size_t deepest = 0;
    // Walked with an explicit stack: expressions built elsewhere may be far
    // deeper than the call stack allows.
    std::vector<std::pair<const CheckExpr*, std::size_t>> pending{{&expr, 0}};
    while (!pending.empty()) {
        auto [node, above] = pending.back();
        pending.pop_back();
        std::size_t own = 0;
        switch (node->kind) {
            case CheckExprKind::True: break;
            case CheckExprKind::Col:
            case CheckExprKind::IsNull:
            case CheckExprKind::IsNotNull: own = 1; break;
            case CheckExprKind::Lit: own = 1 + value_depth(node->literal); break;
            case CheckExprKind::Not: own = 1; break;
            case CheckExprKind::Regex: own = 2; break;
            default: own = 2; break;
        }
        deepest = std::max(deepest, above + own);
        if (node->kind == CheckExprKind::Lit) continue;
        for (const CheckExpr& operand : node->operands) pending.emplace_back(&operand, above + own);
    }
    return deepest;
}

std::size_t schema_json_depth(const Schema& schema) {
    std::size_t deepest = kFixedPartDepth;
    for (const ColumnDef& column : schema.columns) {
        if (column.default_value && column.default_value->kind() == DefaultKind::Static) {
            deepest = std::max(deepest,
                               kStaticDefaultBase + value_depth(column.default_value->value()));
        }
    }
    for (const CheckConstraint& check : schema.constraints.checks) {
        deepest = std::max(deepest, kCheckExprBase + check_expr_json_depth(check.expr));
    }
    return deepest;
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
        const std::size_t depth = kCheckExprBase + check_expr_json_depth(check.expr);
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
