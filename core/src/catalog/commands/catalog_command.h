#pragma once

// A catalog command: one change of the catalog, with every field that
// describes it. An applied command is kept as a command record under the
// catalog version it produced. Commands and records are plain values that
// own everything they carry; they exist in memory and as JSON only.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/src/catalog/commands/routine_commands.h"
#include "core/src/catalog/commands/schema_commands.h"
#include "core/src/catalog/commands/security_commands.h"
#include "core/src/error.h"
#include "core/src/permission.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// The alternatives' order is the variants' numbering (0 to 42) and the order
// in which a reading error lists the names; the replace commands and the
// user commands with verifiers stand last.
using CatalogCommand = std::variant<
    catalog_cmd::CreateTable, catalog_cmd::DropTable, catalog_cmd::RenameTable, catalog_cmd::AlterColumn,
    catalog_cmd::AddColumn, catalog_cmd::DropColumn, catalog_cmd::AddIndex, catalog_cmd::RemoveIndex,
    catalog_cmd::ReplaceIndex, catalog_cmd::CreateUser, catalog_cmd::DropUser, catalog_cmd::AlterUserPassword,
    catalog_cmd::SetUserAdmin, catalog_cmd::CreateRole, catalog_cmd::DropRole, catalog_cmd::GrantRole,
    catalog_cmd::RevokeRole, catalog_cmd::GrantPermission, catalog_cmd::RevokePermission, catalog_cmd::EnableRls,
    catalog_cmd::DisableRls, catalog_cmd::SetRowPolicy, catalog_cmd::DropRowPolicy, catalog_cmd::SetColumnMask,
    catalog_cmd::DropColumnMask, catalog_cmd::SetSecurityCatalog, catalog_cmd::CreateTrigger,
    catalog_cmd::DropTrigger, catalog_cmd::CreateProcedure, catalog_cmd::DropProcedure,
    catalog_cmd::CreateMaterializedView, catalog_cmd::DropMaterializedView, catalog_cmd::RefreshMaterializedView,
    catalog_cmd::SetResourceGroup, catalog_cmd::RemoveResourceGroup, catalog_cmd::SubmitJob,
    catalog_cmd::SetJobState, catalog_cmd::ReplaceTrigger, catalog_cmd::ReplaceProcedure,
    catalog_cmd::CreateUserWithScram, catalog_cmd::AlterUserPasswordWithScram,
    catalog_cmd::CreateUserWithAuthVerifiers, catalog_cmd::AlterUserPasswordWithAuthVerifiers>;

// Whether command type C is one of Of: groups of commands that share a rule.
template <class C, class... Of>
constexpr bool is_one_of = (std::is_same_v<C, Of> || ...);

inline constexpr std::size_t kCatalogCommandVariantCount = std::variant_size_v<CatalogCommand>;

// The layout version every record the system creates carries.
inline constexpr uint16_t kCommandRecordVersion = 1;

struct CatalogCommandRecord {
    uint16_t version = kCommandRecordVersion;
    // The catalog version that applying the command produced.
    uint64_t catalog_version = 0;
    CatalogCommand command{};

    friend bool operator==(const CatalogCommandRecord&, const CatalogCommandRecord&) = default;

    // The record's JSON text in place, for the catalog document's command
    // log; fails as serialize_command_record does (command_json.h).
    Result<void> write_json(platform::json::JsonWriter& out) const;
};

// The variant's name: "CreateTable", "DropTable", ...
std::string_view catalog_command_name(const CatalogCommand& command);

// What the caller must be authorized for before the command is issued:
// Ddl for the schema, trigger, procedure and materialized-view commands;
// Admin for the user, role, permission, row-security, column-mask,
// resource-group and job commands.
Permission required_permission(const CatalogCommand& command);

}  // namespace rerazuder::core
