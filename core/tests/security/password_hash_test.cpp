#include "core/src/security/password_hash.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/src/security/phc_string.h"

namespace rerazuder::core {
namespace {

// Computed with a separate Argon2 implementation (written from RFC 9106 over
// BLAKE2b, and checked against the RFC's Argon2id and Argon2i test vectors),
// not with the library the engine links.
constexpr const char* kIndependentHashes[][2] = {
    {"pass",
     "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY$"
     "3oknUmJHgaZq3i9Gl61Vv1VC9JLJq4N+NTyLtGo7BWc"},
    {"correct horse", "$argon2id$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$5jdMIzWoFbzSOl6k3wai9uU3f8LD+HmGXQgo1uhHQPI"},
    {"correct horse",
     "$argon2i$v=19$m=128,t=3,p=2$YW5vdGhlci1zYWx0LTE2Yg$0cLwF0nwZZTsxmrdBK7WjbQY3qJeYBfb2J5wE27rE18"},
    {"old password", "$argon2d$v=16$m=32,t=1,p=1$c2l4dGVlbiBieXRlIHNsdA$hnEVVccV/tkWFqX+zdqFtDEYwAkaUJ+bD3YEoG1DCFo"},
    // Without a version field the string is read as version 19.
    {"correct horse", "$argon2id$m=64,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$5jdMIzWoFbzSOl6k3wai9uU3f8LD+HmGXQgo1uhHQPI"},
};

TEST(PasswordHashTest, VerifiesIndependentlyComputedHashes) {
    for (const auto& [password, hash] : kIndependentHashes) {
        auto right = verify_password(password, hash);
        ASSERT_TRUE(right) << hash << ": " << right.error().message();
        EXPECT_TRUE(*right) << hash;
        auto wrong = verify_password(std::string(password) + "!", hash);
        ASSERT_TRUE(wrong) << hash;
        EXPECT_FALSE(*wrong) << hash;
    }
}

TEST(PasswordHashTest, HashPasswordWritesTheFixedParametersUnderAFreshSalt) {
    auto first = hash_password("pencil");
    auto second = hash_password("pencil");
    ASSERT_TRUE(first && second);
    const std::regex form(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{43}\$[A-Za-z0-9+/]{43})");
    EXPECT_TRUE(std::regex_match(*first, form)) << *first;
    EXPECT_NE(*first, *second);
    for (const std::string& hash : {*first, *second}) {
        EXPECT_EQ(verify_password("pencil", hash), true);
        EXPECT_EQ(verify_password("Pencil", hash), false);
    }
    auto empty = hash_password("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(verify_password("", *empty), true);
    EXPECT_EQ(verify_password(" ", *empty), false);
}

TEST(PasswordHashTest, NotAPhcStringIsAnError) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "missing leading '$'"},
        {"argon2id$v=19", "missing leading '$'"},
        {"$", "empty field"},
        {"$argon2id$$c2FsdHNhbHQ$aGFzaA", "empty field"},
        {"$Argon2id$v=19", "invalid algorithm identifier"},
        {"$argon2id$v=x$m=64,t=2,p=1", "invalid version"},
        {"$argon2id$v=19$m=64,,p=1", "invalid parameter ``"},
        {"$argon2id$v=19$M=64", "invalid parameter `M`"},
        {"$argon2id$v=19$m=6*4", "invalid value of parameter `m`"},
        {"$argon2id$v=19$m=64,m=65", "duplicate parameter `m`"},
        {"$argon2id$v=19$m=64$not*base64", "invalid salt encoding"},
        {"$argon2id$v=19$m=64$c2FsdHNhbHQ$aGFzaA=", "invalid hash encoding"},
        {"$argon2id$v=19$m=64$c2FsdHNhbHQ$aGFzaA$more", "too many fields"},
    };
    for (const auto& [hash, reason] : cases) {
        auto verified = verify_password("pw", hash);
        ASSERT_FALSE(verified) << hash;
        EXPECT_EQ(verified.error().kind(), ErrorKind::Other) << hash;
        EXPECT_EQ(verified.error().message(), "malformed hash: " + reason) << hash;
    }
}

TEST(PasswordHashTest, AWellFormedHashTheHasherCannotUseIsFalse) {
    const std::string tail = "$c2FsdHNhbHRzYWx0c2FsdA$5jdMIzWoFbzSOl6k3wai9uU3f8LD+HmGXQgo1uhHQPI";
    const std::vector<std::string> cases = {
        "$argon2x$v=19$m=64,t=2,p=1" + tail,        // unknown algorithm
        "$scrypt$v=19$m=64,t=2,p=1" + tail,         // another hasher
        "$argon2id$v=18$m=64,t=2,p=1" + tail,       // unknown version
        "$argon2id$v=19$m=64,t=2" + tail,           // no lane count
        "$argon2id$v=19$m=64,t=2,p=1,k=3" + tail,   // a parameter argon2 does not take
        "$argon2id$v=19$m=99999999999,t=2,p=1" + tail,  // beyond 32 bits
        "$argon2id$v=19$m=1,t=2,p=1" + tail,        // below the minimum memory
        "$argon2id$v=19$m=64,t=0,p=1" + tail,       // no passes
        "$argon2id$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA",       // no hash
        "$argon2id$v=19$m=64,t=2,p=1",                            // no salt
        "$argon2id$v=19$m=64,t=2,p=1$c2FsdA$5jdMIzWoFbzSOl6k3wai9uU3f8LD+HmGXQgo1uhHQPI",  // salt too short
        "$argon2id$v=19$m=64,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$5jdM",  // output too short
    };
    for (const std::string& hash : cases) EXPECT_EQ(verify_password("correct horse", hash), false) << hash;
}

TEST(PasswordHashTest, DecoyCostsWhatARealHashCosts) {
    auto real = hash_password("x");
    ASSERT_TRUE(real);
    const std::string decoy(password_hash_decoy());
    auto decoy_fields = parse_phc_string(decoy);
    auto real_fields = parse_phc_string(*real);
    ASSERT_TRUE(decoy_fields && real_fields);
    EXPECT_EQ(decoy_fields->algorithm, real_fields->algorithm);
    EXPECT_EQ(decoy_fields->version, real_fields->version);
    EXPECT_EQ(decoy_fields->params, real_fields->params);
    EXPECT_EQ(decoy_fields->salt->size(), real_fields->salt->size());
    EXPECT_EQ(decoy_fields->hash->size(), real_fields->hash->size());
    EXPECT_EQ(verify_password("", decoy), false);
}

TEST(PhcStringTest, Base64IsUnpaddedAndCanonical) {
    EXPECT_EQ(decode_phc_base64(""), std::vector<uint8_t>{});
    EXPECT_EQ(decode_phc_base64("YQ"), (std::vector<uint8_t>{'a'}));
    EXPECT_EQ(decode_phc_base64("YWI"), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(decode_phc_base64("YWJj"), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(decode_phc_base64("+/8"), (std::vector<uint8_t>{0xfb, 0xff}));
    EXPECT_FALSE(decode_phc_base64("YR"));    // unused bits set
    EXPECT_FALSE(decode_phc_base64("Y"));     // a lone character
    EXPECT_FALSE(decode_phc_base64("YQ=="));  // padding
    EXPECT_FALSE(decode_phc_base64("Y-"));    // URL-safe alphabet
}

}  // namespace
}  // namespace rerazuder::core
