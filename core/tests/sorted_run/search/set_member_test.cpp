// MinHash member tokens: the tag keeps kinds apart, a number is hashed by
// its JSON text whatever integer width held it, and only scalars are
// members.

#include "core/src/sorted_run/search/set_member.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/src/hash/xxh3.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

uint64_t hashed(std::vector<uint8_t> bytes) { return platform::xxh3_64(std::span<const uint8_t>(bytes)); }

TEST(SetMemberTokenTest, TagAndTextOfEachKind) {
    EXPECT_EQ(set_member_token(SetMember(std::string("ab"))), hashed({1, 'a', 'b'}));
    EXPECT_EQ(set_member_token(SetMember(json::JsonNumber::from_i64(-12))), hashed({2, '-', '1', '2'}));
    EXPECT_EQ(set_member_token(SetMember(*json::JsonNumber::from_double(1.5))), hashed({2, '1', '.', '5'}));
    EXPECT_EQ(set_member_token(SetMember(true)), hashed({3, 1}));
    EXPECT_EQ(set_member_token(SetMember(false)), hashed({3, 0}));

    EXPECT_EQ(set_member_token(SetMember(json::JsonNumber::from_i64(7))),
              set_member_token(SetMember(json::JsonNumber::from_u64(7))));
    EXPECT_NE(set_member_token(SetMember(std::string("7"))), set_member_token(SetMember(json::JsonNumber::from_u64(7))));
    EXPECT_NE(set_member_token(SetMember(std::string("true"))), set_member_token(SetMember(true)));
}

TEST(SetMemberTokenTest, OnlyScalarsAreMembers) {
    EXPECT_TRUE(set_member_from_json(json::JsonValue(std::string("x"))));
    EXPECT_TRUE(set_member_from_json(json::JsonValue(3)));
    EXPECT_TRUE(set_member_from_json(json::JsonValue(false)));
    for (const json::JsonValue& other : {json::JsonValue(), json::JsonValue(json::JsonArray{})}) {
        auto refused = set_member_from_json(other);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "invalid argument: set member must be a string, number, or boolean");
    }
}

}  // namespace
}  // namespace rerazuder::core
