#include "core/src/security/security_validation.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/schema/json_nesting.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {

using NamePair = std::pair<std::string_view, std::string_view>;

struct NamePairHash {
    std::size_t operator()(const NamePair& pair) const {
        const std::size_t first = std::hash<std::string_view>{}(pair.first);
        return first ^ (std::hash<std::string_view>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
    }
};

bool has_column_id(const Schema& schema, uint16_t id) { return schema.find_column(id) != nullptr; }

Result<void> check_condition_columns(const std::optional<SecurityExpr>& condition, const Schema& schema) {
    if (!condition) return {};
    return check_security_expr_columns(*condition, schema);
}

// Refuses a second policy or mask of one name on one table.
Result<void> claim_name(std::unordered_set<NamePair, NamePairHash>& seen, std::string_view what,
                        const std::string& name, const std::string& table) {
    if (seen.emplace(name, table).second) return {};
    return fail(Error::invalid_argument(fmt::format("duplicate {} {} on {}", what, name, table)));
}

Result<void> check_policies(const CatalogSecurityView& catalog, const SecurityCatalog& security) {
    std::unordered_set<NamePair, NamePairHash> seen;
    for (const RowPolicy& policy : security.policies) {
        if (auto claimed = claim_name(seen, "policy", policy.name, policy.table); !claimed) return claimed;
        const Schema* schema = catalog.live_table_schema(policy.table);
        if (schema == nullptr) return fail(Error::not_found(fmt::format("policy table {} not found", policy.table)));
        if (auto checked = check_condition_columns(policy.using_, *schema); !checked) return checked;
        if (auto checked = check_condition_columns(policy.with_check, *schema); !checked) return checked;
        if (auto kept = check_policy_persistable(policy); !kept) return kept;
    }
    return {};
}

Result<void> check_masks(const CatalogSecurityView& catalog, const SecurityCatalog& security) {
    std::unordered_set<NamePair, NamePairHash> seen;
    for (const ColumnMask& mask : security.masks) {
        if (auto claimed = claim_name(seen, "mask", mask.name, mask.table); !claimed) return claimed;
        const Schema* schema = catalog.live_table_schema(mask.table);
        const ColumnDef* column = schema != nullptr ? schema->find_column(mask.column) : nullptr;
        if (column == nullptr) {
            return fail(Error::not_found(fmt::format("mask column {} on {} not found", mask.column, mask.table)));
        }
        const TypeKind type = column->ty.kind();
        if (mask.strategy.kind != MaskStrategyKind::Null && type != TypeKind::Bytes && type != TypeKind::Enum) {
            return fail(Error::invalid_argument(fmt::format("mask {} requires a string/bytes column", mask.name)));
        }
    }
    return {};
}

// The columns a role's table or column permission may name: those of the
// live table of that name, else of the external table, else none.
const std::vector<ColumnDef>* permission_table_columns(const CatalogSecurityView& catalog, const std::string& table) {
    if (const Schema* schema = catalog.live_table_schema(table); schema != nullptr) return &schema->columns;
    return catalog.external_table_columns(table);
}

bool column_permission_valid(const Permission& permission, const std::vector<ColumnDef>& columns) {
    if (permission.columns().empty() || columns.empty()) return false;
    return std::all_of(permission.columns().begin(), permission.columns().end(), [&](const std::string& name) {
        return std::any_of(columns.begin(), columns.end(), [&](const ColumnDef& c) { return c.name == name; });
    });
}

Result<void> check_roles(const CatalogSecurityView& catalog, uint64_t db_epoch) {
    std::unordered_set<std::string_view> names;
    for (const RoleEntry& role : catalog.roles()) {
        if (role.name.empty() || role.created_epoch > db_epoch || !names.insert(role.name).second) {
            return fail(Error::schema(fmt::format("invalid or duplicate role {}", role.name)));
        }
        for (const Permission& permission : role.permissions) {
            if (!permission.is_table_kind() && !permission.is_column_kind()) continue;
            const std::vector<ColumnDef>* columns = permission_table_columns(catalog, permission.table());
            if (columns == nullptr) {
                return fail(Error::schema(
                    fmt::format("role {} references unknown table {}", role.name, permission.table())));
            }
            if (permission.is_column_kind() && !column_permission_valid(permission, *columns)) {
                return fail(Error::schema(fmt::format("role {} contains invalid column permissions", role.name)));
            }
        }
    }
    return {};
}

bool has_role(const std::vector<RoleEntry>& roles, const std::string& name) {
    return std::any_of(roles.begin(), roles.end(), [&](const RoleEntry& role) { return role.name == name; });
}

}  // namespace

Result<void> check_security_expr_columns(const SecurityExpr& expr, const Schema& schema) {
    // Depth first, left operand on top of the stack.
    std::vector<const SecurityExpr*> pending{&expr};
    while (!pending.empty()) {
        const SecurityExpr* node = pending.back();
        pending.pop_back();
        if ((node->kind == SecurityExprKind::ColumnEqCurrentUser || node->kind == SecurityExprKind::ColumnEqValue) &&
            !has_column_id(schema, node->column)) {
            return fail(Error::invalid_argument(
                fmt::format("security expression references unknown column id {}", node->column)));
        }
        for (auto operand = node->operands.rbegin(); operand != node->operands.rend(); ++operand) {
            pending.push_back(&*operand);
        }
    }
    return {};
}

Result<void> validate_security_catalog(const CatalogSecurityView& catalog, const SecurityCatalog& security) {
    for (const std::string& table : security.rls_tables) {
        if (catalog.live_table_schema(table) == nullptr) {
            return fail(Error::not_found(fmt::format("RLS table {} not found", table)));
        }
    }
    if (auto policies = check_policies(catalog, security); !policies) return policies;
    return check_masks(catalog, security);
}

Result<void> validate_users_and_roles(const CatalogSecurityView& catalog) {
    const CatalogCounters counters = catalog.counters();
    if (auto roles = check_roles(catalog, counters.db_epoch); !roles) return roles;
    std::unordered_set<uint64_t> ids;
    std::unordered_set<std::string_view> usernames;
    uint64_t largest_id = 0;
    bool has_admin = false;
    for (const UserEntry& user : catalog.users()) {
        const bool valid = user.id != 0 && !user.username.empty() && !user.password_hash.empty() &&
                           user.created_epoch <= counters.db_epoch && ids.insert(user.id).second &&
                           usernames.insert(user.username).second &&
                           std::all_of(user.roles.begin(), user.roles.end(),
                                       [&](const std::string& role) { return has_role(catalog.roles(), role); });
        if (!valid) return fail(Error::schema(fmt::format("invalid or duplicate user {}", user.username)));
        largest_id = std::max(largest_id, user.id);
        has_admin = has_admin || user.is_admin;
    }
    if (!catalog.users().empty() && counters.next_user_id <= largest_id) {
        return fail(Error::schema("catalog next_user_id does not advance beyond existing user ids"));
    }
    if (catalog.require_auth() && !has_admin) return fail(Error::schema("authenticated catalog has no administrator"));
    return {};
}

Result<void> check_new_user_name(const std::vector<RoleEntry>& roles, std::string_view username) {
    if (std::any_of(roles.begin(), roles.end(), [&](const RoleEntry& role) { return role.name == username; })) {
        return fail(Error::invalid_argument(fmt::format("user name {} is already a role name", username)));
    }
    return {};
}

Result<void> check_new_role_name(const std::vector<UserEntry>& users, std::string_view role_name) {
    if (std::any_of(users.begin(), users.end(), [&](const UserEntry& user) { return user.username == role_name; })) {
        return fail(Error::invalid_argument(fmt::format("role name {} is already a user name", role_name)));
    }
    return {};
}

namespace {

Result<void> check_counters(const CatalogCounters& current, const CatalogCounters& next) {
    const std::array<std::pair<std::string_view, std::pair<uint64_t, uint64_t>>, 5> counters = {{
        {"db_epoch", {current.db_epoch, next.db_epoch}},
        {"next_table_id", {current.next_table_id, next.next_table_id}},
        {"next_segment_no", {current.next_segment_no, next.next_segment_no}},
        {"next_user_id", {current.next_user_id, next.next_user_id}},
        {"security_version", {current.security_version, next.security_version}},
    }};
    for (const auto& [field, values] : counters) {
        if (values.second < values.first) {
            return fail(Error::schema(
                fmt::format("catalog snapshot rolls back {} from {} to {}", field, values.first, values.second)));
        }
    }
    return {};
}

Result<void> check_tables(const CatalogSecurityView& current, const CatalogSecurityView& next) {
    const std::vector<CatalogTableIdentity> next_tables = next.table_identities();
    for (const CatalogTableIdentity& table : current.table_identities()) {
        auto found = std::find_if(next_tables.begin(), next_tables.end(),
                                  [&](const CatalogTableIdentity& t) { return t.table_id == table.table_id; });
        if (found == next_tables.end()) {
            return fail(Error::schema(fmt::format("catalog snapshot removes table identity {}", table.table_id)));
        }
        if (found->created_epoch != table.created_epoch || found->schema_id < table.schema_id ||
            (table.dropped && !found->dropped)) {
            return fail(Error::schema(fmt::format("catalog snapshot rolls back table identity {}", table.table_id)));
        }
    }
    return {};
}

Result<void> check_users(const CatalogSecurityView& current, const CatalogSecurityView& next) {
    const std::vector<UserEntry>& next_users = next.users();
    for (const UserEntry& user : current.users()) {
        auto found = std::find_if(next_users.begin(), next_users.end(),
                                  [&](const UserEntry& u) { return u.id == user.id; });
        if (found == next_users.end()) continue;
        if (found->username != user.username || found->created_epoch != user.created_epoch) {
            return fail(Error::schema(fmt::format("catalog snapshot reuses user identity {}", user.id)));
        }
    }
    return {};
}

}  // namespace

Result<void> check_snapshot_monotonic(const CatalogSecurityView& current, const CatalogSecurityView& next) {
    if (auto counters = check_counters(current.counters(), next.counters()); !counters) return counters;
    if (auto tables = check_tables(current, next); !tables) return tables;
    return check_users(current, next);
}

std::size_t security_expr_json_depth(const SecurityExpr& expr) {
    platform::json::WrittenDepth depth(platform::json::WrittenDepth::Past::measured);
    measure_json_depth(depth, expr, 0);
    return depth.deepest();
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
    platform::json::WrittenDepth measured(platform::json::WrittenDepth::Past::measured);
    measure_json_depth(measured, *condition, kPolicyConditionJsonBase);
    const std::size_t depth = measured.deepest();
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
