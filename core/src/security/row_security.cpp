#include "core/src/security/row_security.h"

#include <algorithm>
#include <cstring>

namespace rerazuder::core {

namespace {

bool is_public(std::string_view subject) {
    constexpr std::string_view kPublic = "public";
    if (subject.size() != kPublic.size()) return false;
    for (std::size_t i = 0; i < kPublic.size(); ++i) {
        const char c = subject[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kPublic[i]) return false;
    }
    return true;
}

bool holds_user_name(const Value& value, std::string_view username) {
    if (value.kind() != ValueKind::Bytes) return false;
    const std::vector<uint8_t>& bytes = value.as_bytes();
    return bytes.size() == username.size() &&
           (bytes.empty() || std::memcmp(bytes.data(), username.data(), bytes.size()) == 0);
}

bool policy_applies(const RowPolicy& policy, std::string_view table, PolicyCommand command,
                    const Principal& principal) {
    return policy.table == table && (policy.command == PolicyCommand::All || policy.command == command) &&
           subjects_match_principal(policy.subjects, principal);
}

}  // namespace

bool subjects_match_principal(const std::vector<std::string>& subjects, const Principal& principal) {
    if (subjects.empty()) return true;
    for (const std::string& subject : subjects) {
        if (is_public(subject) || subject == principal.username) return true;
        if (std::find(principal.roles.begin(), principal.roles.end(), subject) != principal.roles.end()) return true;
    }
    return false;
}

bool eval_security_expr(const SecurityExpr& expr, const ColumnMap& row, const Principal& principal) {
    switch (expr.kind) {
        case SecurityExprKind::True: return true;
        case SecurityExprKind::ColumnEqCurrentUser: {
            auto cell = row.find(expr.column);
            return cell != row.end() && holds_user_name(cell->second, principal.username);
        }
        case SecurityExprKind::ColumnEqValue: {
            auto cell = row.find(expr.column);
            return cell != row.end() && cell->second == expr.value;
        }
        case SecurityExprKind::And:
            return eval_security_expr(expr.left(), row, principal) && eval_security_expr(expr.right(), row, principal);
        case SecurityExprKind::Or:
            return eval_security_expr(expr.left(), row, principal) || eval_security_expr(expr.right(), row, principal);
        case SecurityExprKind::Not: return !eval_security_expr(expr.expression(), row, principal);
    }
    return false;
}

void security_expr_columns(const SecurityExpr& expr, std::vector<uint16_t>& out) {
    // An explicit stack, left operand on top: expressions built in memory may
    // be deeper than the call stack allows before validation refuses them.
    std::vector<const SecurityExpr*> pending{&expr};
    while (!pending.empty()) {
        const SecurityExpr* node = pending.back();
        pending.pop_back();
        if (node->kind == SecurityExprKind::ColumnEqCurrentUser || node->kind == SecurityExprKind::ColumnEqValue) {
            out.push_back(node->column);
        }
        for (auto operand = node->operands.rbegin(); operand != node->operands.rend(); ++operand) {
            pending.push_back(&*operand);
        }
    }
}

std::vector<uint16_t> read_policy_columns(const SecurityCatalog& security, std::string_view table,
                                          const Principal& principal) {
    std::vector<uint16_t> columns;
    for (const RowPolicy& policy : security.policies) {
        if (policy.using_ && policy_applies(policy, table, PolicyCommand::Select, principal)) {
            security_expr_columns(*policy.using_, columns);
        }
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

bool security_mentions_table(const SecurityCatalog& security, std::string_view table) {
    return std::find(security.rls_tables.begin(), security.rls_tables.end(), table) != security.rls_tables.end() ||
           std::any_of(security.masks.begin(), security.masks.end(),
                       [&](const ColumnMask& mask) { return mask.table == table; }) ||
           std::any_of(security.policies.begin(), security.policies.end(),
                       [&](const RowPolicy& policy) { return policy.table == table; });
}

bool rls_row_allowed(const SecurityCatalog& security, std::string_view table, PolicyCommand command,
                     const ColumnMap& row, const Principal& principal, bool use_with_check) {
    if (principal.is_admin) return true;
    if (std::find(security.rls_tables.begin(), security.rls_tables.end(), table) == security.rls_tables.end()) {
        return true;
    }
    if (security.policies.empty()) return false;
    bool any_permissive = false;
    bool permissive_ok = false;
    bool restrictive_ok = true;
    for (const RowPolicy& policy : security.policies) {
        if (!policy_applies(policy, table, command, principal)) continue;
        const std::optional<SecurityExpr>& condition =
            use_with_check && policy.with_check ? policy.with_check : policy.using_;
        const bool holds = condition && eval_security_expr(*condition, row, principal);
        if (policy.permissive) {
            any_permissive = true;
            permissive_ok = permissive_ok || holds;
        } else {
            restrictive_ok = restrictive_ok && holds;
        }
    }
    return any_permissive && permissive_ok && restrictive_ok;
}

void rls_filter_row_ids(const SecurityCatalog& security, std::string_view table, const Principal& principal,
                        std::map<uint64_t, ColumnMap> rows, RowIdBitmap& allowed) {
    for (auto& [row_id, cells] : rows) {
        if (rls_row_allowed(security, table, PolicyCommand::Select, cells, principal, false)) allowed.add(row_id);
        cells.clear();
    }
}

}  // namespace rerazuder::core
