#include "core/src/database/table_auth_checker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/src/database/database_core.h"

namespace rerazuder::core {
namespace {

Principal principal_with(bool admin, std::vector<Permission> permissions) {
    Principal principal;
    principal.user_id = 3;
    principal.username = "ana";
    principal.is_admin = admin;
    principal.permissions = std::move(permissions);
    return principal;
}

// The check's order: fork first, then auth not required, no principal,
// administrator, coverage.
TEST(DefaultTableAuthChecker, DecidesInItsOrder) {
    struct Case {
        std::string name;
        bool forked;
        bool require_auth;
        std::optional<Principal> principal;
        TableAccessKind kind;
        std::optional<ErrorKind> refused;
    };
    const std::vector<Case> cases = {
        {"forked child, even an administrator", true, false, principal_with(true, {}), TableAccessKind::Select,
         ErrorKind::ForkedProcess},
        {"auth not required, no principal", false, false, std::nullopt, TableAccessKind::Delete, std::nullopt},
        {"no principal", false, true, std::nullopt, TableAccessKind::Select, ErrorKind::AuthRequired},
        {"administrator without grants", false, true, principal_with(true, {}), TableAccessKind::Update,
         std::nullopt},
        {"covered by a grant on the table", false, true, principal_with(false, {Permission::insert("orders")}),
         TableAccessKind::Insert, std::nullopt},
        {"covered by all", false, true, principal_with(false, {Permission::all()}), TableAccessKind::Delete,
         std::nullopt},
        {"another kind on the table", false, true, principal_with(false, {Permission::select("orders")}),
         TableAccessKind::Delete, ErrorKind::PermissionDenied},
        {"the kind on another table", false, true, principal_with(false, {Permission::select("items")}),
         TableAccessKind::Select, ErrorKind::PermissionDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t owner = current_process_id() + (c.forked ? 1 : 0);
        DefaultTableAuthChecker checker(std::make_shared<AuthStateInner>(owner, c.require_auth, c.principal));
        auto checked = checker.check("orders", c.kind);
        if (!c.refused) {
            EXPECT_TRUE(checked.has_value()) << checked.error().message();
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind(), *c.refused);
    }
}

TEST(DefaultTableAuthChecker, DeniedAccessNamesThePermissionAndPrincipal) {
    DefaultTableAuthChecker checker(
        std::make_shared<AuthStateInner>(current_process_id(), true, principal_with(false, {})));
    auto checked = checker.check("orders", TableAccessKind::Update);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(),
              Error::permission_denied(Permission::update("orders"), "ana").message());
}

}  // namespace
}  // namespace rerazuder::core
