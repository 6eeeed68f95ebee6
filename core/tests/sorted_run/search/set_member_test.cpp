// MinHash member tokens: the tag keeps kinds apart, a number is hashed by
// its JSON text whatever integer width held it, and only scalars are
// members.

#include "core/src/sorted_run/search/set_member.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/include/hashing.h"
#include "platform/include/json.h"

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

// Reads a member list from text as the list readers do: an array, one member
// per element. "kind:text" per member, or the failure.
std::vector<std::string> read_list(std::string_view text) {
    json::JsonTextReader in(text);
    std::vector<std::string> out;
    if (auto begun = in.begin_array(); !begun) return {begun.error().message};
    while (true) {
        auto more = in.next_element();
        if (!more) return {more.error().message};
        if (!*more) break;
        auto member = set_member_from_json_text(in);
        if (!member) return {member.error().message};
        std::string shown;
        if (const auto* t = std::get_if<std::string>(&*member)) {
            shown = "text:" + *t;
        } else if (const auto* n = std::get_if<json::JsonNumber>(&*member)) {
            const char* kinds[] = {"unsigned:", "signed:", "float:"};
            shown = kinds[static_cast<int>(n->kind())];
            json::write_json_number(shown, *n);
        } else {
            shown = std::get<bool>(*member) ? "bool:true" : "bool:false";
        }
        out.push_back(shown);
    }
    return out;
}

TEST(SetMemberReadingTest, EachKindKeepsItsKind) {
    using List = std::vector<std::string>;
    EXPECT_EQ(read_list(R"(["a", 3, -3, 2.5, true])"),
              (List{"text:a", "unsigned:3", "signed:-3", "float:2.5", "bool:true"}));
    EXPECT_EQ(read_list("[0, -0, -0.0, 18446744073709551616]"),
              (List{"unsigned:0", "float:-0.0", "float:-0.0", "float:1.8446744073709552e+19"}));
    EXPECT_EQ(read_list(R"(["5", 5])"), (List{"text:5", "unsigned:5"}));
    EXPECT_EQ(read_list("[]"), List{});
    for (const char* refused : {"[null]", "[[1]]", R"(["a", {"b": 1}])"}) {
        const List got = read_list(refused);
        ASSERT_EQ(got.size(), 1u) << refused;
        EXPECT_EQ(got[0].rfind("data did not match any variant of untagged enum SetMember", 0), 0u) << got[0];
    }
    // A broken text is the text reader's failure, not the member's.
    const List broken = read_list("[tru]");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].find("untagged"), std::string::npos) << broken[0];
}

TEST(SetMemberReadingTest, BufferedValues) {
    const json::JsonValue text(std::string("x"));
    EXPECT_TRUE(deserialize_set_member_buffered(json::Node(text)));
    const json::JsonValue infinite(std::numeric_limits<double>::infinity());
    auto refused = deserialize_set_member_buffered(json::Node(infinite));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "data did not match any variant of untagged enum SetMember");
}

}  // namespace
}  // namespace rerazuder::core
