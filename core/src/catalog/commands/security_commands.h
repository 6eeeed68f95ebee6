#pragma once

// The catalog commands that change users, roles, permissions, row security
// and column masks. Commands carry password hashes and verifiers as they were
// computed when the command was built, never a password.
//
// User creation and password changes come in three generations: the hash
// alone; the hash and a SCRAM-SHA-256 verifier; the hash and both verifiers.
// A later generation inserts its verifiers directly after password_hash.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/security/column_mask.h"
#include "core/src/security/mysql_caching_sha2_verifier.h"
#include "core/src/permission.h"
#include "core/src/security/row_policy.h"
#include "core/src/security/scram_verifier.h"
#include "core/src/security/security_catalog.h"

namespace rerazuder::core::catalog_cmd {

struct CreateUser {
    static constexpr std::string_view variant_name = "CreateUser";
    std::string username{};
    std::string password_hash{};
    bool is_admin = false;
    uint64_t created_epoch = 0;
    friend bool operator==(const CreateUser&, const CreateUser&) = default;
};

struct DropUser {
    static constexpr std::string_view variant_name = "DropUser";
    std::string username{};
    friend bool operator==(const DropUser&, const DropUser&) = default;
};

struct AlterUserPassword {
    static constexpr std::string_view variant_name = "AlterUserPassword";
    std::string username{};
    std::string password_hash{};
    friend bool operator==(const AlterUserPassword&, const AlterUserPassword&) = default;
};

struct SetUserAdmin {
    static constexpr std::string_view variant_name = "SetUserAdmin";
    std::string username{};
    bool is_admin = false;
    friend bool operator==(const SetUserAdmin&, const SetUserAdmin&) = default;
};

struct CreateRole {
    static constexpr std::string_view variant_name = "CreateRole";
    std::string name{};
    uint64_t created_epoch = 0;
    friend bool operator==(const CreateRole&, const CreateRole&) = default;
};

struct DropRole {
    static constexpr std::string_view variant_name = "DropRole";
    std::string name{};
    friend bool operator==(const DropRole&, const DropRole&) = default;
};

struct GrantRole {
    static constexpr std::string_view variant_name = "GrantRole";
    std::string username{};
    std::string role{};
    friend bool operator==(const GrantRole&, const GrantRole&) = default;
};

struct RevokeRole {
    static constexpr std::string_view variant_name = "RevokeRole";
    std::string username{};
    std::string role{};
    friend bool operator==(const RevokeRole&, const RevokeRole&) = default;
};

struct GrantPermission {
    static constexpr std::string_view variant_name = "GrantPermission";
    std::string role{};
    Permission permission = Permission::all();
    friend bool operator==(const GrantPermission&, const GrantPermission&) = default;
};

struct RevokePermission {
    static constexpr std::string_view variant_name = "RevokePermission";
    std::string role{};
    Permission permission = Permission::all();
    friend bool operator==(const RevokePermission&, const RevokePermission&) = default;
};

struct EnableRls {
    static constexpr std::string_view variant_name = "EnableRls";
    std::string table{};
    friend bool operator==(const EnableRls&, const EnableRls&) = default;
};

struct DisableRls {
    static constexpr std::string_view variant_name = "DisableRls";
    std::string table{};
    friend bool operator==(const DisableRls&, const DisableRls&) = default;
};

// The policy names its own table.
struct SetRowPolicy {
    static constexpr std::string_view variant_name = "SetRowPolicy";
    RowPolicy policy{};
    friend bool operator==(const SetRowPolicy&, const SetRowPolicy&) = default;
};

struct DropRowPolicy {
    static constexpr std::string_view variant_name = "DropRowPolicy";
    std::string table{};
    std::string name{};
    friend bool operator==(const DropRowPolicy&, const DropRowPolicy&) = default;
};

// The mask names its own table and column.
struct SetColumnMask {
    static constexpr std::string_view variant_name = "SetColumnMask";
    ColumnMask mask{};
    friend bool operator==(const SetColumnMask&, const SetColumnMask&) = default;
};

struct DropColumnMask {
    static constexpr std::string_view variant_name = "DropColumnMask";
    std::string table{};
    std::string name{};
    friend bool operator==(const DropColumnMask&, const DropColumnMask&) = default;
};

// Takes the place of the whole row-security catalog.
struct SetSecurityCatalog {
    static constexpr std::string_view variant_name = "SetSecurityCatalog";
    SecurityCatalog security{};
    friend bool operator==(const SetSecurityCatalog&, const SetSecurityCatalog&) = default;
};

struct CreateUserWithScram {
    static constexpr std::string_view variant_name = "CreateUserWithScram";
    std::string username{};
    std::string password_hash{};
    ScramVerifier scram_sha_256{};
    bool is_admin = false;
    uint64_t created_epoch = 0;
    friend bool operator==(const CreateUserWithScram&, const CreateUserWithScram&) = default;
};

struct AlterUserPasswordWithScram {
    static constexpr std::string_view variant_name = "AlterUserPasswordWithScram";
    std::string username{};
    std::string password_hash{};
    ScramVerifier scram_sha_256{};
    friend bool operator==(const AlterUserPasswordWithScram&, const AlterUserPasswordWithScram&) = default;
};

struct CreateUserWithAuthVerifiers {
    static constexpr std::string_view variant_name = "CreateUserWithAuthVerifiers";
    std::string username{};
    std::string password_hash{};
    ScramVerifier scram_sha_256{};
    MysqlCachingSha2Verifier mysql_caching_sha2{};
    bool is_admin = false;
    uint64_t created_epoch = 0;
    friend bool operator==(const CreateUserWithAuthVerifiers&, const CreateUserWithAuthVerifiers&) = default;
};

struct AlterUserPasswordWithAuthVerifiers {
    static constexpr std::string_view variant_name = "AlterUserPasswordWithAuthVerifiers";
    std::string username{};
    std::string password_hash{};
    ScramVerifier scram_sha_256{};
    MysqlCachingSha2Verifier mysql_caching_sha2{};
    friend bool operator==(const AlterUserPasswordWithAuthVerifiers&,
                           const AlterUserPasswordWithAuthVerifiers&) = default;
};

}  // namespace rerazuder::core::catalog_cmd
