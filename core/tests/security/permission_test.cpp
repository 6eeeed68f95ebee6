#include "core/src/permission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

std::vector<Permission> one_of_each_kind() {
    return {
        Permission::all(),
        Permission::select("orders"),
        Permission::insert("orders"),
        Permission::update("orders"),
        Permission::delete_rows("orders"),
        Permission::select_columns("orders", {"a", "b"}),
        Permission::insert_columns("orders", {}),
        Permission::update_columns("orders", {"note", "status"}),
        Permission::ddl(),
        Permission::admin(),
    };
}

json::ReadResult<Permission> read_text(std::string_view text) {
    auto doc = json::parse_json(text);
    EXPECT_TRUE(doc) << text;
    return deserialize_permission(*doc);
}

TEST(PermissionTest, DisplayAndDebugForms) {
    const std::vector<std::string> display = {
        "ALL",
        "SELECT ON orders",
        "INSERT ON orders",
        "UPDATE ON orders",
        "DELETE ON orders",
        "SELECT (a, b) ON orders",
        "INSERT () ON orders",
        "UPDATE (note, status) ON orders",
        "DDL",
        "ADMIN",
    };
    const auto permissions = one_of_each_kind();
    for (std::size_t i = 0; i < permissions.size(); ++i) {
        EXPECT_EQ(permissions[i].display(), display[i]);
    }
    EXPECT_EQ(Permission::all().debug(), "All");
    EXPECT_EQ(Permission::delete_rows("o\"x").debug(), "Delete { table: \"o\\\"x\" }");
    EXPECT_EQ(Permission::select_columns("t", {"a", "b"}).debug(),
              "SelectColumns { table: \"t\", columns: [\"a\", \"b\"] }");
}

TEST(PermissionTest, CompactJsonText) {
    EXPECT_EQ(Permission::all().to_json_text(), "{\"kind\":\"all\"}");
    EXPECT_EQ(Permission::delete_rows("orders").to_json_text(),
              "{\"kind\":\"delete\",\"table\":\"orders\"}");
    EXPECT_EQ(Permission::update_columns("orders", {"note", "status"}).to_json_text(),
              "{\"kind\":\"update_columns\",\"table\":\"orders\",\"columns\":[\"note\","
              "\"status\"]}");
}

TEST(PermissionTest, EveryKindRoundTripsThroughTextAndTree) {
    for (const Permission& p : one_of_each_kind()) {
        SCOPED_TRACE(p.display());
        EXPECT_EQ(read_text(p.to_json_text()), p);
        const json::JsonValue tree = p.to_json_value();
        EXPECT_EQ(json::to_json_string(tree), p.to_json_text());
        EXPECT_EQ(deserialize_permission(tree), p);
    }
}

TEST(PermissionTest, ReaderAcceptsStrayMembersAndTheArrayForm) {
    struct Case {
        std::string text;
        Permission permission;
    };
    const std::vector<Case> cases = {
        {"{\"kind\":\"all\",\"table\":\"t\"}", Permission::all()},
        {"{\"kind\":\"select\",\"table\":\"t\",\"columns\":[\"a\"]}", Permission::select("t")},
        {"{\"columns\":[\"a\"],\"table\":\"t\",\"kind\":\"insert_columns\"}",
         Permission::insert_columns("t", {"a"})},
        {"[\"select\",\"t\"]", Permission::select("t")},
        {"[\"ddl\"]", Permission::ddl()},
        {"[\"select_columns\",\"orders\",[\"a\",\"b\"]]",
         Permission::select_columns("orders", {"a", "b"})},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.permission) << c.text;
}

TEST(PermissionTest, ReaderErrors) {
    const std::string names =
        "one of `all`, `select`, `insert`, `update`, `delete`, `select_columns`, "
        "`insert_columns`, `update_columns`, `ddl`, `admin`";
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"\"all\"", "invalid type: string \"all\", expected internally tagged enum Permission"},
        {"null", "invalid type: null, expected internally tagged enum Permission"},
        {"{}", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {"{\"kind\":\"select\"}", "missing field `table`"},
        {"{\"kind\":\"update_columns\",\"table\":\"t\"}", "missing field `columns`"},
        {"{\"kind\":\"Select\",\"table\":\"t\"}", "unknown variant `Select`, expected " + names},
        {"{\"kind\":\"ALL\"}", "unknown variant `ALL`, expected " + names},
        {"{\"kind\":3}", "invalid type: integer `3`, expected variant identifier"},
        {"{\"kind\":\"select\",\"table\":4}", "invalid type: integer `4`, expected a string"},
        {"{\"kind\":\"select_columns\",\"table\":\"t\",\"columns\":[1]}",
         "invalid type: integer `1`, expected a string"},
        {"[\"select\"]",
         "invalid length 0, expected struct variant Permission::Select with 1 element"},
        {"[\"update_columns\",\"t\"]",
         "invalid length 1, expected struct variant Permission::UpdateColumns with 2 elements"},
        {"[\"select\",\"t\",\"u\"]", "invalid length 2, expected 1 element in sequence"},
        {"[\"all\",\"x\"]", "invalid length 1, expected 0 elements in sequence"},
    };
    for (const auto& c : cases) {
        auto read = read_text(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

TEST(PermissionTest, EqualityComparesKindTableAndColumnOrder) {
    EXPECT_EQ(Permission::select("t"), Permission::select("t"));
    EXPECT_NE(Permission::select("t"), Permission::select("T"));
    EXPECT_NE(Permission::select("t"), Permission::insert("t"));
    EXPECT_NE(Permission::select_columns("t", {"a", "b"}), Permission::select_columns("t", {"b", "a"}));
    EXPECT_NE(Permission::select("t"), Permission::select_columns("t", {}));
}

TEST(PermissionTest, CoverageTable) {
    struct Case {
        Permission granted;
        Permission required;
        bool covered;
    };
    const std::vector<Case> cases = {
        {Permission::all(), Permission::ddl(), true},
        {Permission::all(), Permission::select("any"), true},
        {Permission::all(), Permission::update_columns("orders", {"a"}), true},
        {Permission::all(), Permission::all(), true},
        {Permission::all(), Permission::admin(), false},
        {Permission::admin(), Permission::admin(), true},
        {Permission::admin(), Permission::ddl(), false},
        {Permission::admin(), Permission::select("t"), false},
        {Permission::ddl(), Permission::ddl(), true},
        {Permission::ddl(), Permission::admin(), false},
        {Permission::ddl(), Permission::all(), false},
        {Permission::select("orders"), Permission::select("orders"), true},
        {Permission::select("orders"), Permission::select("Orders"), false},
        {Permission::select("orders"), Permission::select("orders "), false},
        {Permission::select("orders"), Permission::insert("orders"), false},
        {Permission::select("orders"), Permission::select_columns("orders", {"a"}), false},
        {Permission::select("orders"), Permission::all(), false},
        {Permission::insert("orders"), Permission::insert("orders"), true},
        {Permission::update("orders"), Permission::update("orders"), true},
        {Permission::delete_rows("orders"), Permission::delete_rows("orders"), true},
        {Permission::delete_rows("orders"), Permission::delete_rows("other"), false},
        {Permission::select_columns("orders", {"a"}), Permission::select("orders"), false},
        {Permission::select_columns("orders", {"a", "b"}), Permission::select_columns("orders", {"b"}), true},
        {Permission::select_columns("orders", {"a", "b"}), Permission::select_columns("orders", {"b", "a", "b"}), true},
        {Permission::select_columns("orders", {"a", "b"}), Permission::select_columns("orders", {"b", "c"}), false},
        {Permission::select_columns("orders", {"a", "b"}), Permission::select_columns("orders", {}), true},
        {Permission::select_columns("orders", {}), Permission::select_columns("orders", {"a"}), false},
        {Permission::select_columns("orders", {}), Permission::select_columns("orders", {}), true},
        {Permission::select_columns("orders", {"a"}), Permission::select_columns("other", {"a"}), false},
        {Permission::insert_columns("orders", {"a"}), Permission::update_columns("orders", {"a"}), false},
        {Permission::update_columns("orders", {"a", "b"}), Permission::update_columns("orders", {"a"}), true},
        {Permission::insert_columns("orders", {"a"}), Permission::insert_columns("orders", {"A"}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permission_covers(c.granted, c.required), c.covered)
            << c.granted.debug() << " covering " << c.required.debug();
    }
}

}  // namespace
}  // namespace rerazuder::core
