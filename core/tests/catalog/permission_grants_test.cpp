#include <gtest/gtest.h>

#include <vector>

#include "core/src/catalog/security_command_validation.h"

namespace rerazuder::core {
namespace {

using List = std::vector<Permission>;

TEST(PermissionGrants, GrantMergesColumnsAndKeepsOthersOnce) {
    const struct {
        const char* name;
        List held;
        Permission granted;
        List after;
    } cases[] = {
        {"new table permission appended", {Permission::ddl()}, Permission::select("t"),
         {Permission::ddl(), Permission::select("t")}},
        {"equal permission held", {Permission::select("t"), Permission::all()}, Permission::all(),
         {Permission::select("t"), Permission::all()}},
        {"columns joined, sorted, once", {Permission::select_columns("t", {"c"})},
         Permission::select_columns("t", {"b", "a", "c"}), {Permission::select_columns("t", {"a", "b", "c"})}},
        {"own columns sorted and freed of repeats", {Permission::select_columns("u", {"x"})},
         Permission::select_columns("t", {"b", "a", "b"}),
         {Permission::select_columns("u", {"x"}), Permission::select_columns("t", {"a", "b"})}},
        {"another column kind is another entry", {Permission::select_columns("t", {"a"})},
         Permission::update_columns("t", {"a"}),
         {Permission::select_columns("t", {"a"}), Permission::update_columns("t", {"a"})}},
    };
    for (const auto& c : cases) {
        List permissions = c.held;
        grant_permission(permissions, c.granted);
        EXPECT_EQ(permissions, c.after) << c.name;
    }
}

TEST(PermissionGrants, RevokeRemovesColumnsAndEmptiedEntries) {
    const struct {
        const char* name;
        List held;
        Permission revoked;
        List after;
    } cases[] = {
        {"last column takes the entry", {Permission::select_columns("t", {"a"}), Permission::ddl()},
         Permission::select_columns("t", {"a"}), {Permission::ddl()}},
        {"other columns stay in order", {Permission::select_columns("t", {"c", "a", "b"})},
         Permission::select_columns("t", {"a"}), {Permission::select_columns("t", {"c", "b"})}},
        {"every equal entry", {Permission::select("t"), Permission::ddl(), Permission::select("t")},
         Permission::select("t"), {Permission::ddl()}},
        {"not held", {Permission::select("u")}, Permission::select("t"), {Permission::select("u")}},
    };
    for (const auto& c : cases) {
        List permissions = c.held;
        revoke_permission(permissions, c.revoked);
        EXPECT_EQ(permissions, c.after) << c.name;
    }
}

}  // namespace
}  // namespace rerazuder::core
