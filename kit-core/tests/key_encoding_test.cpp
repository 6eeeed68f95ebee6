/*
 * Pins the text form of row keys, in which tagged components (i: for integers, s: for strings, n:
 * for null) are joined by colons. Primary keys go through pk_key and back through decode_pk;
 * unique keys and row guards put a prefix in front of such a text. The expected strings are exact,
 * so a change to tags, escaping or separators shows up here.
 */
#include "kit-core/src/schema/key_encoding.h"

#include <gtest/gtest.h>

#include <limits>

namespace rerazuder::kit {
namespace {

using Key = std::vector<KeyComponent>;

TEST(KitKeyEncodingTest, PrimaryKeysEncodeAndDecodeBack) {
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t hi = std::numeric_limits<int64_t>::max();
    struct Case {
        Key key;
        std::string encoded;
    };
    // A colon or backslash inside a string gets a backslash, so an unescaped colon is always a
    // separator: `a:b` becomes `s:a\:b`. An empty string still leaves its tag, as in `n:null:s:`,
    // while a key with no components is empty text.
    const std::vector<Case> cases = {
        {{int64_t{42}}, "i:42"},
        {{int64_t{-7}, std::string("abc")}, "i:-7:s:abc"},
        {{std::string("a:b")}, "s:a\\:b"},
        {{std::string("a\\b")}, "s:a\\\\b"},
        {{std::string("\\:")}, "s:\\\\\\:"},
        {{KeyNull{}, std::string()}, "n:null:s:"},
        {{}, ""},
        {{hi}, "i:9223372036854775807"},
        {{lo}, "i:-9223372036854775808"},
        {{int64_t{0}, std::string("x:y\\"), KeyNull{}}, "i:0:s:x\\:y\\\\:n:null"},
        {{int64_t{-1}}, "i:-1"},
        {{KeyNull{}}, "n:null"},
        {{std::string("::a long text key past the short-string size\\")},
         "s:\\:\\:a long text key past the short-string size\\\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pk_key(c.key), c.encoded);
        // A one-column key is its component's encoding.
        if (c.key.size() == 1) EXPECT_EQ(encode_key_component(c.key.front()), c.encoded);
        // The round trip must bring back the types too, so 42 returns as an integer and not as
        // text.
        EXPECT_EQ(decode_pk(c.encoded), c.key) << c.encoded;
    }
}

TEST(KitKeyEncodingTest, DecodingTextsTheEncoderNeverWrites) {
    struct Case {
        std::string encoded;
        Key key;
    };
    // Decoding reports no error. An integer that doesn't parse, or is one past the int64 maximum,
    // comes back as a string with its tag still attached. Different texts can also give equal
    // keys: `i:+05` decodes to 5, which encodes as `i:5`. A lone piece without a colon yields no
    // components.
    const std::vector<Case> cases = {
        {"i:1:", {int64_t{1}}},
        {"i:+05", {int64_t{5}}},
        {"i:-05", {int64_t{-5}}},
        {"s:a\\:b:i:2", {std::string("a:b"), int64_t{2}}},
        {"x:y", {std::string("x:y")}},
        {"n:anything", {KeyNull{}}},
        {"i:9223372036854775808", {std::string("i:9223372036854775808")}},
        {"i:abc", {std::string("i:abc")}},
        {"i:", {std::string("i:")}},
        {"i:+", {std::string("i:+")}},
        {"i:++5", {std::string("i:++5")}},
        {"i:+-5", {std::string("i:+-5")}},
        {"s:", {std::string()}},
        {"x", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_pk(c.encoded), c.key) << c.encoded;
    EXPECT_EQ(decode_key_component("i:abc"), KeyComponent(std::string("i:abc")));
    EXPECT_EQ(decode_key_component("s:"), KeyComponent(std::string()));
}

TEST(KitKeyEncodingTest, UniqueAndRowGuardKeys) {
    EXPECT_EQ(unique_key(3, "uq_email", {std::string("x:y")}), "uq:3:uq_email:s:x\\:y");
    EXPECT_EQ(unique_key(3, "uq_email", {}), "uq:3:uq_email:");
    EXPECT_EQ(unique_key(0, "u", {int64_t{-5}, KeyNull{}}), "uq:0:u:i:-5:n:null");
    // The first argument is printed unsigned; as a signed 32-bit number its maximum would read -1.
    EXPECT_EQ(unique_key(std::numeric_limits<uint32_t>::max(), "u", {int64_t{1}}), "uq:4294967295:u:i:1");
    // The second argument is already encoded and is appended unchanged; escaping it again would
    // turn `i:1` into `i\:1`.
    EXPECT_EQ(row_guard_key("users", "i:1"), "rg:users:i:1");
    EXPECT_EQ(row_guard_key("users", ""), "rg:users:");
}

}  // namespace
}  // namespace rerazuder::kit
