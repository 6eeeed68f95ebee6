#include "core/src/security/column_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rerazuder::core {
namespace {

Principal holding(std::vector<Permission> permissions, bool is_admin = false) {
    Principal out;
    out.username = "u";
    out.is_admin = is_admin;
    out.permissions = std::move(permissions);
    return out;
}

ColumnAccess every() { return {ColumnAccess::Scope::EveryColumn, {}}; }
ColumnAccess listed(std::vector<std::string> columns) { return {ColumnAccess::Scope::Listed, std::move(columns)}; }
ColumnAccess none() { return {ColumnAccess::Scope::None, {}}; }

TEST(ColumnAccessTest, Table) {
    struct Case {
        const char* label;
        Principal principal;
        ColumnAccessKind access;
        ColumnAccess expected;
    };
    const std::vector<Case> cases = {
        {"administrator without grants", holding({}, true), ColumnAccessKind::Update, every()},
        {"no grants", holding({}), ColumnAccessKind::Select, none()},
        {"All", holding({Permission::all()}), ColumnAccessKind::Insert, every()},
        {"union in first-met order",
         holding({Permission::update_columns("orders", {"x"}), Permission::update_columns("orders", {"x", "y"})}),
         ColumnAccessKind::Update, listed({"x", "y"})},
        {"table grant wins over column grants",
         holding({Permission::update_columns("orders", {"x"}), Permission::update("orders")}), ColumnAccessKind::Update,
         every()},
        {"other access kind", holding({Permission::select_columns("orders", {"a"})}), ColumnAccessKind::Update, none()},
        {"other table", holding({Permission::select_columns("other", {"a"})}), ColumnAccessKind::Select, none()},
        {"table grant on other table", holding({Permission::select("other")}), ColumnAccessKind::Select, none()},
        {"Ddl and Admin grant no columns", holding({Permission::ddl(), Permission::admin()}), ColumnAccessKind::Select,
         none()},
        {"insert columns", holding({Permission::insert_columns("orders", {"b", "a"})}), ColumnAccessKind::Insert,
         listed({"b", "a"})},
        {"empty column grant", holding({Permission::select_columns("orders", {})}), ColumnAccessKind::Select, none()},
    };
    for (const auto& c : cases) EXPECT_EQ(column_access(c.principal, "orders", c.access), c.expected) << c.label;
}

}  // namespace
}  // namespace rerazuder::core
