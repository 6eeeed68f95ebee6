#include <gtest/gtest.h>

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

}  // namespace
}  // namespace rerazuder::core
