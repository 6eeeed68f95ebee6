#include "core/src/catalog/security_command_validation.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "core/src/security/security_validation.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

using Columns = std::vector<std::string>;

Columns sorted_once(Columns columns) {
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

// `permission`, a column kind, with other columns.
Permission with_columns(const Permission& permission, Columns columns) {
    switch (permission.kind()) {
        case PermissionKind::SelectColumns: return Permission::select_columns(permission.table(), std::move(columns));
        case PermissionKind::InsertColumns: return Permission::insert_columns(permission.table(), std::move(columns));
        case PermissionKind::UpdateColumns: return Permission::update_columns(permission.table(), std::move(columns));
        default: return permission;
    }
}

bool same_column_target(const Permission& a, const Permission& b) {
    return a.kind() == b.kind() && a.table() == b.table();
}

}  // namespace

void grant_permission(std::vector<Permission>& permissions, const Permission& granted) {
    if (!granted.is_column_kind()) {
        if (std::find(permissions.begin(), permissions.end(), granted) == permissions.end()) {
            permissions.push_back(granted);
        }
        return;
    }
    for (Permission& held : permissions) {
        if (!same_column_target(held, granted)) continue;
        Columns columns = held.columns();
        columns.insert(columns.end(), granted.columns().begin(), granted.columns().end());
        held = with_columns(held, sorted_once(std::move(columns)));
        return;
    }
    permissions.push_back(with_columns(granted, sorted_once(granted.columns())));
}

void revoke_permission(std::vector<Permission>& permissions, const Permission& revoked) {
    if (!revoked.is_column_kind()) {
        std::erase(permissions, revoked);
        return;
    }
    const Columns& gone = revoked.columns();
    for (Permission& held : permissions) {
        if (!same_column_target(held, revoked)) continue;
        Columns kept;
        for (const std::string& column : held.columns()) {
            if (std::find(gone.begin(), gone.end(), column) == gone.end()) kept.push_back(column);
        }
        held = with_columns(held, std::move(kept));
    }
    std::erase_if(permissions, [](const Permission& held) { return held.is_column_kind() && held.columns().empty(); });
}

using namespace catalog_cmd;

namespace {

template <class C>
constexpr bool security_command =
    is_one_of<C, CreateUser, DropUser, AlterUserPassword, SetUserAdmin, CreateRole, DropRole, GrantRole, RevokeRole,
              GrantPermission, RevokePermission, EnableRls, DisableRls, SetRowPolicy, DropRowPolicy, SetColumnMask,
              DropColumnMask, SetSecurityCatalog, CreateUserWithScram, AlterUserPasswordWithScram,
              CreateUserWithAuthVerifiers, AlterUserPasswordWithAuthVerifiers>;

Result<CatalogDelta> refused(Error error) { return fail(std::move(error)); }

template <class List, class Pred>
bool contains_if(const List& list, Pred pred) {
    return std::any_of(list.begin(), list.end(), pred);
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class Checker {
public:
    explicit Checker(const Catalog& catalog) : catalog_(catalog) {}

    Result<CatalogDelta> operator()(const CreateUser& command) const {
        return create_user(command.username, command.password_hash, command.is_admin, command.created_epoch, {});
    }

    Result<CatalogDelta> operator()(const CreateUserWithScram& command) const {
        return create_user(command.username, command.password_hash, command.is_admin, command.created_epoch,
                           command.scram_sha_256);
    }

    // The caching verifier the command carries is not stored: the engine
    // keeps only salted verifiers.
    Result<CatalogDelta> operator()(const CreateUserWithAuthVerifiers& command) const {
        return create_user(command.username, command.password_hash, command.is_admin, command.created_epoch,
                           command.scram_sha_256);
    }

    Result<CatalogDelta> operator()(const DropUser& command) const {
        auto user = existing_user(command.username);
        if (!user) return fail(std::move(user.error()));
        return delta::UserRemoved{command.username};
    }

    Result<CatalogDelta> operator()(const AlterUserPassword& command) const {
        return new_password(command.username, command.password_hash, {});
    }

    Result<CatalogDelta> operator()(const AlterUserPasswordWithScram& command) const {
        return new_password(command.username, command.password_hash, command.scram_sha_256);
    }

    // As for creation, the caching verifier is dropped.
    Result<CatalogDelta> operator()(const AlterUserPasswordWithAuthVerifiers& command) const {
        return new_password(command.username, command.password_hash, command.scram_sha_256);
    }

    Result<CatalogDelta> operator()(const SetUserAdmin& command) const {
        auto user = existing_user(command.username);
        if (!user) return fail(std::move(user.error()));
        if ((*user)->is_admin == command.is_admin) return delta::NoOp{};
        UserEntry changed = **user;
        changed.is_admin = command.is_admin;
        return delta::UserUpserted{std::move(changed)};
    }

    Result<CatalogDelta> operator()(const CreateRole& command) const {
        if (command.name.empty()) return refused(Error::invalid_argument("role name must not be empty"));
        if (role_named(command.name) != nullptr) {
            return refused(Error::invalid_argument(fmt::format("role {} already exists", command.name)));
        }
        return delta::RoleUpserted{RoleEntry{command.name, {}, command.created_epoch}};
    }

    Result<CatalogDelta> operator()(const DropRole& command) const {
        auto role = existing_role(command.name);
        if (!role) return fail(std::move(role.error()));
        return delta::RoleRemoved{command.name};
    }

    Result<CatalogDelta> operator()(const GrantRole& command) const {
        auto role = existing_role(command.role);
        if (!role) return fail(std::move(role.error()));
        auto user = existing_user(command.username);
        if (!user) return fail(std::move(user.error()));
        if (holds((*user)->roles, command.role)) return delta::NoOp{};
        UserEntry changed = **user;
        changed.roles.push_back(command.role);
        return delta::UserUpserted{std::move(changed)};
    }

    Result<CatalogDelta> operator()(const RevokeRole& command) const {
        auto user = existing_user(command.username);
        if (!user) return fail(std::move(user.error()));
        if (!holds((*user)->roles, command.role)) return delta::NoOp{};
        UserEntry changed = **user;
        std::erase(changed.roles, command.role);
        return delta::UserUpserted{std::move(changed)};
    }

    Result<CatalogDelta> operator()(const GrantPermission& command) const {
        return change_permissions(command.role,
                                  [&](std::vector<Permission>& list) { grant_permission(list, command.permission); });
    }

    Result<CatalogDelta> operator()(const RevokePermission& command) const {
        return change_permissions(command.role,
                                  [&](std::vector<Permission>& list) { revoke_permission(list, command.permission); });
    }

    Result<CatalogDelta> operator()(const EnableRls& command) const {
        auto table = live_table(command.table);
        if (!table) return fail(std::move(table.error()));
        if (holds(catalog_.security.rls_tables, command.table)) return delta::NoOp{};
        SecurityCatalog security = catalog_.security;
        security.rls_tables.push_back(command.table);
        return delta::SecurityReplaced{std::move(security)};
    }

    Result<CatalogDelta> operator()(const DisableRls& command) const {
        if (!holds(catalog_.security.rls_tables, command.table)) return delta::NoOp{};
        SecurityCatalog security = catalog_.security;
        std::erase(security.rls_tables, command.table);
        return delta::SecurityReplaced{std::move(security)};
    }

    Result<CatalogDelta> operator()(const SetRowPolicy& command) const {
        const RowPolicy& policy = command.policy;
        auto table = live_table(policy.table);
        if (!table) return fail(std::move(table.error()));
        for (const auto* condition : {&policy.using_, &policy.with_check}) {
            if (!*condition) continue;
            RZ_TRY_VOID(check_security_expr_columns(**condition, (*table)->schema));
        }
        // A policy the catalog could not read back once saved is refused
        // now, not when the catalog is published.
        RZ_TRY_VOID(check_policy_persistable(policy));
        SecurityCatalog security = catalog_.security;
        upsert_named_on_table(security.policies, policy);
        return delta::SecurityReplaced{std::move(security)};
    }

    Result<CatalogDelta> operator()(const DropRowPolicy& command) const {
        const auto same = [&](const RowPolicy& p) { return p.table == command.table && p.name == command.name; };
        if (!contains_if(catalog_.security.policies, same)) {
            return refused(Error::not_found(fmt::format("policy {} on {} not found", command.name, command.table)));
        }
        SecurityCatalog security = catalog_.security;
        std::erase_if(security.policies, same);
        return delta::SecurityReplaced{std::move(security)};
    }

    Result<CatalogDelta> operator()(const SetColumnMask& command) const {
        const ColumnMask& mask = command.mask;
        auto table = live_table(mask.table);
        if (!table) return fail(std::move(table.error()));
        const ColumnDef* column = (*table)->schema.find_column(mask.column);
        if (column == nullptr) {
            return refused(Error::not_found(fmt::format("mask column {} on {} not found", mask.column, mask.table)));
        }
        const TypeKind kind = column->ty.kind();
        if (mask.strategy.kind != MaskStrategyKind::Null && kind != TypeKind::Bytes && kind != TypeKind::Enum) {
            return refused(
                Error::invalid_argument(fmt::format("mask {} requires a string/bytes column", mask.name)));
        }
        SecurityCatalog security = catalog_.security;
        upsert_named_on_table(security.masks, mask);
        return delta::SecurityReplaced{std::move(security)};
    }

    Result<CatalogDelta> operator()(const DropColumnMask& command) const {
        const auto same = [&](const ColumnMask& m) { return m.table == command.table && m.name == command.name; };
        if (!contains_if(catalog_.security.masks, same)) {
            return refused(Error::not_found(fmt::format("mask {} on {} not found", command.name, command.table)));
        }
        SecurityCatalog security = catalog_.security;
        std::erase_if(security.masks, same);
        return delta::SecurityReplaced{std::move(security)};
    }

    Result<CatalogDelta> operator()(const SetSecurityCatalog& command) const {
        RZ_TRY_VOID(validate_security_catalog(CatalogSecurityReader(catalog_), command.security));
        return delta::SecurityReplaced{command.security};
    }

    template <class Command>
    Result<CatalogDelta> operator()(const Command&) const {
        platform::invariant_failed(fmt::format("{} reached the security command checks", Command::variant_name));
    }

private:
    Result<CatalogDelta> create_user(const std::string& username, const std::string& password_hash, bool is_admin,
                                     uint64_t created_epoch, std::optional<ScramVerifier> scram) const {
        if (username.empty()) return refused(Error::invalid_argument("username must not be empty"));
        if (user_named(username) != nullptr) {
            return refused(Error::invalid_argument(fmt::format("user {} already exists", username)));
        }
        UserEntry user;
        user.id = catalog_.next_user_id == 0 ? 1 : catalog_.next_user_id;
        user.username = username;
        user.password_hash = password_hash;
        user.scram_sha_256 = std::move(scram);
        user.is_admin = is_admin;
        user.created_epoch = created_epoch;
        return delta::UserUpserted{std::move(user)};
    }

    Result<CatalogDelta> new_password(const std::string& username, const std::string& password_hash,
                                      std::optional<ScramVerifier> scram) const {
        auto user = existing_user(username);
        if (!user) return fail(std::move(user.error()));
        UserEntry changed = **user;
        changed.password_hash = password_hash;
        changed.scram_sha_256 = std::move(scram);
        changed.mysql_caching_sha2.reset();
        return delta::UserUpserted{std::move(changed)};
    }

    template <class Change>
    Result<CatalogDelta> change_permissions(const std::string& role_name, Change change) const {
        auto role = existing_role(role_name);
        if (!role) return fail(std::move(role.error()));
        RoleEntry changed = **role;
        change(changed.permissions);
        if (changed.permissions == (*role)->permissions) return delta::NoOp{};
        return delta::RoleUpserted{std::move(changed)};
    }

    template <class Record>
    static void upsert_named_on_table(std::vector<Record>& list, const Record& record) {
        auto found = std::find_if(list.begin(), list.end(), [&](const Record& r) {
            return r.table == record.table && r.name == record.name;
        });
        if (found != list.end()) {
            *found = record;
        } else {
            list.push_back(record);
        }
    }

    const UserEntry* user_named(const std::string& username) const {
        auto found = std::find_if(catalog_.users.begin(), catalog_.users.end(),
                                  [&](const UserEntry& user) { return user.username == username; });
        return found == catalog_.users.end() ? nullptr : &*found;
    }

    const RoleEntry* role_named(const std::string& name) const {
        auto found = std::find_if(catalog_.roles.begin(), catalog_.roles.end(),
                                  [&](const RoleEntry& role) { return role.name == name; });
        return found == catalog_.roles.end() ? nullptr : &*found;
    }

    Result<const UserEntry*> existing_user(const std::string& username) const {
        const UserEntry* user = user_named(username);
        if (user == nullptr) return fail(Error::not_found(fmt::format("user {} not found", username)));
        return user;
    }

    Result<const RoleEntry*> existing_role(const std::string& name) const {
        const RoleEntry* role = role_named(name);
        if (role == nullptr) return fail(Error::not_found(fmt::format("role {} not found", name)));
        return role;
    }

    Result<const CatalogEntry*> live_table(const std::string& name) const {
        const CatalogEntry* entry = find_live_table(catalog_.tables, name);
        if (entry == nullptr) return fail(Error::not_found(fmt::format("table {} not found", name)));
        return entry;
    }

    const Catalog& catalog_;
};

}  // namespace

bool is_security_command(const CatalogCommand& command) {
    return std::visit([](const auto& c) { return security_command<std::decay_t<decltype(c)>>; }, command);
}

Result<CatalogDelta> apply_security_command(const Catalog& catalog, const CatalogCommand& command) {
    return std::visit(Checker(catalog), command);
}

}  // namespace rerazuder::core
