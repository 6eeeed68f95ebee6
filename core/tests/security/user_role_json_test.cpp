#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/security/mysql_caching_sha2_verifier.h"
#include "core/src/security/role_entry.h"
#include "core/src/security/user_entry.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

template <class R>
auto read_text(std::string_view text, R reader) {
    auto doc = json::parse_json(text);
    EXPECT_TRUE(doc) << text;
    return reader(*doc);
}

UserEntry full_user() {
    MysqlCachingSha2Verifier caching;
    for (std::size_t i = 0; i < caching.stage2.size(); ++i) caching.stage2[i] = static_cast<uint8_t>(i);
    return UserEntry{.id = 3,
                     .username = "alice",
                     .password_hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA",
                     .scram_sha_256 = ScramVerifier{"SCRAM-SHA-256", 4096, {1}, {2}, {3}},
                     .mysql_caching_sha2 = caching,
                     .roles = {"reader", "writer"},
                     .is_admin = true,
                     .created_epoch = 9};
}

TEST(UserEntryJsonTest, WritesKeysInFieldOrderLeavingOutEmptyOnes) {
    UserEntry bare{.id = 1, .username = "bob", .roles = {}, .is_admin = false, .created_epoch = 2};
    const std::string bare_text = R"({"id":1,"username":"bob","roles":[],"is_admin":false,"created_epoch":2})";
    EXPECT_EQ(to_json_text(bare), bare_text);
    EXPECT_EQ(json::to_json_string(to_json_value(bare)), bare_text);

    const UserEntry user = full_user();
    const std::string text = to_json_text(user);
    EXPECT_EQ(json::to_json_string(to_json_value(user)), text);
    EXPECT_THAT(text, ::testing::StartsWith(
                          R"({"id":3,"username":"alice","password_hash":"$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA",)"
                          R"("scram_sha_256":{"mechanism":"SCRAM-SHA-256","iterations":4096,"salt":[1],)"
                          R"("stored_key":[2],"server_key":[3]},"mysql_caching_sha2":{"stage2":[0,1,2,)"));
    EXPECT_THAT(text, ::testing::EndsWith(R"(30,31]},"roles":["reader","writer"],"is_admin":true,"created_epoch":9})"));
    // A stored caching verifier is kept: it reads back and is written again.
    EXPECT_EQ(read_text(text, &read_user_entry), user);
}

TEST(UserEntryJsonTest, ReaderDefaults) {
    auto user = read_text(R"({"created_epoch":4,"username":"c","id":2,"unknown":[1,{}]})", &read_user_entry);
    ASSERT_TRUE(user);
    EXPECT_EQ(*user, (UserEntry{.id = 2, .username = "c", .created_epoch = 4}));
    auto nulls = read_text(R"({"id":2,"username":"c","created_epoch":4,"scram_sha_256":null,"mysql_caching_sha2":null})",
                           &read_user_entry);
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->scram_sha_256);
    EXPECT_FALSE(nulls->mysql_caching_sha2);
    auto array = read_text(R"([2,"c","h",null,null,["r"],true,4])", &read_user_entry);
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (UserEntry{.id = 2, .username = "c", .password_hash = "h", .roles = {"r"}, .is_admin = true,
                                 .created_epoch = 4}));
}

TEST(UserEntryJsonTest, ReaderErrors) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"username":"u"})", "missing field `created_epoch`"},
        {R"({"username":"u","created_epoch":1})", "missing field `id`"},
        {R"({"id":1,"created_epoch":1})", "missing field `username`"},
        {R"({"id":-1,"username":"u","created_epoch":1})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":1,"username":null,"created_epoch":1})", "invalid type: null, expected a string"},
        {R"({"id":1,"username":"u","password_hash":null,"created_epoch":1})", "invalid type: null, expected a string"},
        {R"({"id":1,"username":"u","is_admin":1,"created_epoch":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id":1,"username":"u","created_epoch":1,"scram_sha_256":{"mechanism":"m"}})",
         "missing field `iterations`"},
        {R"([1,"u","h",null,null,[],false,1,0])", "invalid length 9, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct UserEntry"},
    };
    for (const auto& c : cases) {
        auto read = read_text(c.text, &read_user_entry);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
    // Seven elements: the array form needs all eight.
    auto short_array = read_text(R"([1,"u","h",null,null,[],false])", &read_user_entry);
    ASSERT_FALSE(short_array);
    EXPECT_THAT(short_array.error().message, ::testing::HasSubstr("expected struct UserEntry with 8 elements"));
    auto two = read_text(R"([1,"u"])", &read_user_entry);
    ASSERT_FALSE(two);
    EXPECT_THAT(two.error().message, ::testing::HasSubstr("expected struct UserEntry with 8 elements"));
}

TEST(UserEntryJsonTest, CachingVerifierNeedsExactly32Bytes) {
    auto stage2 = [](std::size_t count) {
        std::string text = R"({"stage2":[)";
        for (std::size_t i = 0; i < count; ++i) text += (i ? ",1" : "1");
        return text + "]}";
    };
    EXPECT_TRUE(read_text(stage2(32), &read_mysql_caching_sha2_verifier));
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {stage2(31), "invalid length 31, expected an array of length 32"},
        {stage2(33), "invalid length 33, expected fewer elements in array"},
        {R"({"stage2":"x"})", "invalid type: string \"x\", expected an array of length 32"},
        {R"({})", "missing field `stage2`"},
        {R"([])", "invalid length 0, expected struct MysqlCachingSha2Verifier with 1 element"},
    };
    for (const auto& c : cases) {
        auto read = read_text(c.text, &read_mysql_caching_sha2_verifier);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

TEST(UserEntryJsonTest, DebugTextHidesThePasswordMaterial) {
    const std::string debug = to_debug_text(full_user());
    EXPECT_EQ(debug,
              "UserEntry { id: 3, username: \"alice\", password_hash: <redacted>, scram_sha_256: Some(ScramVerifier { "
              "mechanism: \"SCRAM-SHA-256\", iterations: 4096, salt: <redacted>, stored_key: <redacted>, server_key: "
              "<redacted> }), mysql_caching_sha2: Some(MysqlCachingSha2Verifier { stage2: <redacted> }), roles: "
              "[\"reader\", \"writer\"], is_admin: true, created_epoch: 9 }");
    EXPECT_EQ(debug.find("argon2"), std::string::npos);
}

TEST(RoleEntryJsonTest, FormsAndDefaults) {
    RoleEntry empty{.name = "r", .permissions = {}, .created_epoch = 1};
    EXPECT_EQ(to_json_text(empty), R"({"name":"r","permissions":[],"created_epoch":1})");
    RoleEntry role{.name = "r",
                   .permissions = {Permission::select("t"), Permission::update_columns("t", {"a"})},
                   .created_epoch = 5};
    const std::string text = to_json_text(role);
    EXPECT_EQ(text,
              R"({"name":"r","permissions":[{"kind":"select","table":"t"},)"
              R"({"kind":"update_columns","table":"t","columns":["a"]}],"created_epoch":5})");
    EXPECT_EQ(json::to_json_string(to_json_value(role)), text);
    EXPECT_EQ(read_text(text, &read_role_entry), role);
    EXPECT_EQ(read_text(R"({"created_epoch":1,"name":"r"})", &read_role_entry), empty);
    EXPECT_EQ(read_text(R"(["r",[],1])", &read_role_entry), empty);
    EXPECT_EQ(to_debug_text(role),
              "RoleEntry { name: \"r\", permissions: [Select { table: \"t\" }, UpdateColumns { table: \"t\", columns: "
              "[\"a\"] }], created_epoch: 5 }");

    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"name":"r"})", "missing field `created_epoch`"},
        {R"({"created_epoch":1})", "missing field `name`"},
        {R"({"name":"r","permissions":[{"kind":"select"}],"created_epoch":1})", "missing field `table`"},
        {R"(["r",[]])", "invalid length 2, expected struct RoleEntry with 3 elements"},
        {R"("r")", "invalid type: string \"r\", expected struct RoleEntry"},
    };
    for (const auto& c : cases) {
        auto read = read_text(c.text, &read_role_entry);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace rerazuder::core
