#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/key_labels.h"
#include "platform/include/hashing.h"
#include "core/tests/encryption/hex.h"

namespace rerazuder::core {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;
using ::testing::StartsWith;

SecretKey sample_kek() {
    std::array<uint8_t, 32> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xc0 + i);
    return SecretKey(bytes);
}

KeySalt counting_salt() {
    KeySalt salt;
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
    return salt;
}

// References computed with an independent Argon2id (OpenSSL's, through
// Python's cryptography package: m=19456 KiB, t=2, p=1, 32 bytes) followed by
// HMAC-SHA256(argon2 output, KEK label || 0x01).
TEST(PassphraseKeyTest, MatchesIndependentArgon2idAndHkdf) {
    KeySalt a5_salt;
    a5_salt.fill(0xa5);
    const struct {
        std::string passphrase;
        KeySalt salt;
        std::string kek_hex;
    } cases[] = {
        {"correct horse battery staple", counting_salt(),
         "cc1fd039f6d04d8c152a2cedd75907cdc9ff0c5777723375ea812a4cbc3b11df"},
        {"", a5_salt, "696679244ea98a3cf98fcf604767f3931020049843dca0132093e596df40fd10"},
    };
    for (const auto& c : cases) {
        auto kek = derive_key_from_passphrase(bytes_of(c.passphrase), c.salt);
        ASSERT_TRUE(kek.has_value()) << kek.error().message();
        EXPECT_EQ(to_hex(kek->view()), c.kek_hex) << '"' << c.passphrase << '"';
    }
}

TEST(PassphraseKeyTest, ADifferentSaltGivesADifferentKey) {
    KeySalt other = counting_salt();
    other[15] ^= 1;
    auto first = derive_key_from_passphrase(bytes_of("pw"), counting_salt());
    auto second = derive_key_from_passphrase(bytes_of("pw"), other);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_FALSE(std::ranges::equal(first->view(), second->view()));
}

TEST(SaltTest, IsFreshEachTime) {
    auto first = generate_salt();
    auto second = generate_salt();
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(*first, *second);
}

TEST(HkdfExpandTest, IsTheFirstBlockOfRfc5869TestCase1) {
    const auto prk = from_hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    const auto info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    const SecretKey subkey = hkdf_expand(std::span(prk).first<32>(), info);
    EXPECT_EQ(to_hex(subkey.view()), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(SubkeyTest, DifferPerPurposeAndAreStable) {
    const SecretKey kek = sample_kek();
    auto derive_all = [&] {
        std::vector<std::string> keys;
        for (std::span<const uint8_t> label :
             {std::span<const uint8_t>(kMetadataKeyLabel), std::span<const uint8_t>(kGlobalIndexKeyLabel),
              std::span<const uint8_t>(kResultCacheKeyLabel), std::span<const uint8_t>(kRunMacKeyLabel),
              std::span<const uint8_t>(kSharedLogKeyLabel)}) {
            keys.push_back(to_hex(hkdf_expand(kek.view(), label).view()));
        }
        for (uint64_t table : {uint64_t{1}, uint64_t{256}, uint64_t{1} << 56}) {
            keys.push_back(to_hex(derive_table_wal_key(kek.view(), table).view()));
        }
        for (uint16_t column : {uint16_t{1}, uint16_t{256}}) {
            keys.push_back(to_hex(derive_column_key(kek.view(), column).view()));
        }
        return keys;
    };
    const auto keys = derive_all();
    EXPECT_EQ(std::set(keys.begin(), keys.end()).size(), keys.size());
    EXPECT_EQ(derive_all(), keys);
    // Subkeys hang from the KEK: another KEK gives other keys.
    const SecretKey other_kek = hkdf_expand(kek.view(), bytes_of("another root"));
    EXPECT_NE(to_hex(hkdf_expand(other_kek.view(), kMetadataKeyLabel).view()), keys[0]);
}

TEST(SubkeyTest, IdsEnterTheInfoBigEndian) {
    const SecretKey kek = sample_kek();
    auto hmac_of = [&](std::vector<uint8_t> info) {
        info.push_back(0x01);
        return to_hex(platform::hmac_sha256(kek.view(), info));
    };
    std::vector<uint8_t> table_info(kTableLogKeyPrefix.begin(), kTableLogKeyPrefix.end());
    for (uint8_t b : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}) table_info.push_back(b);
    table_info.insert(table_info.end(), kTableLogKeySuffix.begin(), kTableLogKeySuffix.end());
    ASSERT_EQ(table_info.size(), 26u);
    EXPECT_EQ(to_hex(derive_table_wal_key(kek.view(), 0x0102030405060708).view()), hmac_of(table_info));

    std::vector<uint8_t> column_info(kColumnKeyPrefix.begin(), kColumnKeyPrefix.end());
    column_info.push_back(0x12);
    column_info.push_back(0x34);
    ASSERT_EQ(column_info.size(), 19u);
    EXPECT_EQ(to_hex(derive_column_key(kek.view(), 0x1234).view()), hmac_of(column_info));
}

TEST(KeyWrapTest, RoundTripsUnderTheSameNonce) {
    const SecretKey kek = sample_kek();
    const SecretKey dek = hkdf_expand(kek.view(), bytes_of("some data key"));
    GcmNonce nonce{};
    nonce[0] = 0x42;
    auto wrapped = wrap_dek(kek.view(), dek.view(), nonce);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(wrapped->size(), kWrappedKeySize);
    auto unwrapped = unwrap_dek(kek.view(), *wrapped, nonce);
    ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().message();
    EXPECT_TRUE(std::ranges::equal(unwrapped->view(), dek.view()));
}

TEST(KeyWrapTest, RefusalsCarryTheirTexts) {
    const SecretKey kek = sample_kek();
    const SecretKey dek = hkdf_expand(kek.view(), bytes_of("some data key"));
    GcmNonce nonce{};
    GcmNonce other_nonce{};
    other_nonce[8] = 1;
    auto wrapped = wrap_dek(kek.view(), dek.view(), nonce);
    ASSERT_TRUE(wrapped.has_value());
    auto wrapped_short = wrap_dek(kek.view(), dek.view().first(31), nonce);
    ASSERT_TRUE(wrapped_short.has_value());
    const SecretKey other_kek = hkdf_expand(kek.view(), bytes_of("x"));

    const struct {
        const char* what;
        Result<SecretKey> result;
        ErrorKind kind;
        std::string text_prefix;
    } cases[] = {
        {"other nonce", unwrap_dek(kek.view(), *wrapped, other_nonce), ErrorKind::Decryption, "dek unwrap: "},
        {"other kek", unwrap_dek(other_kek.view(), *wrapped, nonce), ErrorKind::Decryption, "dek unwrap: "},
        {"truncated", unwrap_dek(kek.view(), std::span(*wrapped).first(40), nonce), ErrorKind::Decryption,
         "dek unwrap: "},
        {"31-byte key", unwrap_dek(kek.view(), *wrapped_short, nonce), ErrorKind::Decryption,
         "unwrapped dek is 31 bytes, expected 32"},
        {"short kek", unwrap_dek(kek.view().first(16), *wrapped, nonce), ErrorKind::Encryption, "kek aes init: "},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.what;
        EXPECT_EQ(c.result.error().kind(), c.kind) << c.what;
        EXPECT_THAT(c.result.error().text(), StartsWith(c.text_prefix)) << c.what;
    }

    auto bad_wrap = wrap_dek(std::vector<uint8_t>(20), dek.view(), nonce);
    ASSERT_FALSE(bad_wrap.has_value());
    EXPECT_EQ(bad_wrap.error().kind(), ErrorKind::Encryption);
    EXPECT_THAT(bad_wrap.error().text(), StartsWith("kek aes init: "));
}

TEST(SecretKeyTest, MovingOutLeavesZeros) {
    SecretKey kek = sample_kek();
    const std::string original = to_hex(kek.view());
    SecretKey moved(std::move(kek));
    EXPECT_EQ(to_hex(moved.view()), original);
    EXPECT_TRUE(std::ranges::all_of(kek.view(), [](uint8_t b) { return b == 0; }));  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace rerazuder::core
