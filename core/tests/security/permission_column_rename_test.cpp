#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/src/security/permission_column_rename.h"

namespace rerazuder::core {
namespace {

TEST(PermissionColumnRenameTest, OnlyColumnPermissionsOfTheRenamedTableChange) {
    struct Case {
        Permission before;
        Permission after;
    };
    const Case cases[] = {
        {Permission::select_columns("t", {"a", "b"}), Permission::select_columns("t", {"z", "b"})},
        {Permission::insert_columns("t", {"b", "a"}), Permission::insert_columns("t", {"b", "z"})},
        {Permission::update_columns("t", {"a"}), Permission::update_columns("t", {"z"})},
        // Only the first listed occurrence is replaced.
        {Permission::select_columns("t", {"a", "a"}), Permission::select_columns("t", {"z", "a"})},
        // Same column name on another table, or a differently spelt table.
        {Permission::select_columns("u", {"a"}), Permission::select_columns("u", {"a"})},
        {Permission::select_columns("T", {"a"}), Permission::select_columns("T", {"a"})},
        {Permission::select_columns("t", {"b"}), Permission::select_columns("t", {"b"})},
        {Permission::select("t"), Permission::select("t")},
        {Permission::admin(), Permission::admin()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rename_column_in_permissions(c.before, "t", "a", "z"), c.after) << c.before.debug();
    }
}

// The grants on a table replaced by a rebuilt copy that has columns a and c.
TEST(PermissionColumnRenameTest, PruningKeepsOnlyTheColumnsTheRebuiltTableHas) {
    std::vector<ColumnDef> columns(2);
    columns[0].name = "a";
    columns[1].name = "c";
    struct Case {
        Permission before;
        std::optional<Permission> after;  // none: the grant goes
    };
    const Case cases[] = {
        {Permission::select_columns("t", {"a", "b"}), Permission::select_columns("t", {"a"})},
        {Permission::insert_columns("t", {"c", "b", "a"}), Permission::insert_columns("t", {"c", "a"})},
        {Permission::update_columns("t", {"b"}), std::nullopt},
        {Permission::select_columns("t", {"b", "B"}), std::nullopt},
        {Permission::select_columns("t", {"A"}), std::nullopt},
        {Permission::select("t"), Permission::select("t")},
        {Permission::select_columns("t2", {"b"}), Permission::select_columns("t2", {"b"})},
        {Permission::select_columns("T", {"b"}), Permission::select_columns("T", {"b"})},
        {Permission::admin(), Permission::admin()},
    };
    for (const Case& c : cases) {
        Permission permission = c.before;
        const bool kept = prune_column_grants(permission, "t", columns);
        EXPECT_EQ(kept, c.after.has_value()) << c.before.debug();
        if (c.after) EXPECT_EQ(permission, *c.after) << c.before.debug();
    }
}

}  // namespace
}  // namespace rerazuder::core
