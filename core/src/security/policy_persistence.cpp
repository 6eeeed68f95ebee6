#include "core/src/security/policy_persistence.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/schema/json_nesting.h"
#include "platform/src/json/json_reader.h"

namespace rerazuder::core {

namespace {

// The levels a value's own JSON form opens, measured as the schema measures
// a check literal (its wrapping object plus the value's levels), so that one
// rule counts values wherever they are stored.
std::size_t value_json_depth(const Value& value) { return check_expr_json_depth(CheckExpr::lit(value)) - 1; }

}  // namespace

std::size_t security_expr_json_depth(const SecurityExpr& expr) {
    std::size_t deepest = 0;
    // An explicit stack: an expression built in memory may be far deeper than
    // the call stack allows, and this check is what refuses it.
    std::vector<std::pair<const SecurityExpr*, std::size_t>> pending{{&expr, 0}};
    while (!pending.empty()) {
        auto [node, above] = pending.back();
        pending.pop_back();
        std::size_t own = 1;
        if (node->kind == SecurityExprKind::ColumnEqValue) own += value_json_depth(node->value);
        deepest = std::max(deepest, above + own);
        for (const SecurityExpr& operand : node->operands) pending.emplace_back(&operand, above + 1);
    }
    return deepest;
}

namespace {

Result<void> check_values(const RowPolicy& policy, const SecurityExpr& condition) {
    std::vector<const SecurityExpr*> pending{&condition};
    while (!pending.empty()) {
        const SecurityExpr* node = pending.back();
        pending.pop_back();
        if (node->kind == SecurityExprKind::ColumnEqValue) {
            if (auto kept = node->value.check_persistable_in_json(); !kept) {
                return fail(Error::invalid_argument(fmt::format("policy {} on {} compares with a value that cannot be saved: {}",
                                                                policy.name, policy.table, kept.error().text())));
            }
        }
        for (const SecurityExpr& operand : node->operands) pending.push_back(&operand);
    }
    return {};
}

Result<void> check_condition(const RowPolicy& policy, const std::optional<SecurityExpr>& condition) {
    if (!condition) return {};
    if (auto values = check_values(policy, *condition); !values) return values;
    constexpr std::size_t limit = platform::json::max_json_nesting;
    const std::size_t depth = kPolicyConditionJsonBase + security_expr_json_depth(*condition);
    if (depth > limit) {
        return fail(Error::invalid_argument(
            fmt::format("policy {} on {} nests too deeply: the catalog JSON would open {} levels of arrays and "
                        "objects, at most {} can be read back",
                        policy.name, policy.table, depth, limit)));
    }
    return {};
}

}  // namespace

Result<void> check_policy_persistable(const RowPolicy& policy) {
    if (auto checked = check_condition(policy, policy.using_); !checked) return checked;
    return check_condition(policy, policy.with_check);
}

}  // namespace rerazuder::core
