/*
 * Checks AES-256-GCM sealing at three levels. SealingCipher works with a nonce supplied by the
 * caller and optional associated data; aes_encrypt and aes_decrypt wrap it into a self-contained
 * blob of nonce, ciphertext and tag; seal_optional and open_optional use the same blob form but
 * pass bytes through when there is no cipher. The levels report failure differently: the first two
 * return an error whose kind and text are pinned here, while open_optional gives an empty
 * optional.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "core/src/encryption/sealed_blob.h"
#include "core/src/encryption/sealing_cipher.h"
#include "core/tests/encryption/hex.h"

namespace rerazuder::core {
namespace {

using testing::bytes_of;
using testing::to_hex;
using testing::vec_of;
using ::testing::StartsWith;

std::vector<uint8_t> key_of(uint8_t first) {
    std::vector<uint8_t> key(32);
    std::iota(key.begin(), key.end(), first);
    return key;
}

// EXPECT_TRUE is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
std::unique_ptr<SealingCipher> cipher_of(std::span<const uint8_t> key) {
    auto cipher = SealingCipher::create(key);
    EXPECT_TRUE(cipher.has_value());
    return std::move(*cipher);
}

TEST(SealingCipherTest, MatchesPublishedAndIndependentVectors) {
    struct Case {
        std::vector<uint8_t> key;
        GcmNonce nonce;
        std::vector<uint8_t> plaintext;
        std::string aad;
        std::string sealed_hex;
    };
    GcmNonce counting_nonce;
    // Gives nonce bytes 100 to 111, so a nonce used in the wrong byte order would change the
    // result.
    std::iota(counting_nonce.begin(), counting_nonce.end(), uint8_t{100});
    const Case cases[] = {
        // GCM specification test case 14: zero key, zero nonce, one zero block.
        {std::vector<uint8_t>(32), GcmNonce{}, std::vector<uint8_t>(16), "",
         "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {key_of(0), counting_nonce, vec_of("sealed page"),
         "frame header", "3b7ebf0a1c8d76ee5f053a11d9ebc599a1f256fadf78e493a147bf"},
    };
    for (const Case& c : cases) {
        auto cipher = cipher_of(c.key);
        auto sealed = cipher->encrypt_aad(c.nonce, c.plaintext, bytes_of(c.aad));
        ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
        // The output is ciphertext followed by a 16-byte tag. The 11-byte "sealed page" gives 27
        // bytes, or 54 hex digits; the associated data is authenticated but is not part of the
        // output.
        EXPECT_EQ(to_hex(*sealed), c.sealed_hex);
        auto opened = cipher->decrypt_aad(c.nonce, *sealed, bytes_of(c.aad));
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        EXPECT_EQ(*opened, c.plaintext);
    }
}

TEST(SealingCipherTest, RefusesChangedAssociatedDataNonceOrCiphertext) {
    auto cipher = cipher_of(key_of(1));
    GcmNonce nonce{};
    nonce[0] = 7;
    const std::string aad = "log frame 17";
    auto sealed = cipher->encrypt_aad(nonce, bytes_of("row payload"), bytes_of(aad));
    ASSERT_TRUE(sealed.has_value());

    std::string other_aad = aad;
    // Turns "log frame 17" into "log frame 18", so a payload sealed for one frame must not open as
    // the next.
    other_aad.back() = '8';
    GcmNonce other_nonce = nonce;
    other_nonce[11] ^= 1;
    std::vector<uint8_t> flipped = *sealed;
    // The payload has 11 bytes, so index 3 lies in the ciphertext, ahead of the tag.
    flipped[3] ^= 0x80;

    const struct {
        const char* what;
        Result<std::vector<uint8_t>> result;
    } refusals[] = {
        {"associated data", cipher->decrypt_aad(nonce, *sealed, bytes_of(other_aad))},
        {"missing associated data", cipher->decrypt(nonce, *sealed)},
        {"nonce", cipher->decrypt_aad(other_nonce, *sealed, bytes_of(aad))},
        {"ciphertext", cipher->decrypt_aad(nonce, flipped, bytes_of(aad))},
        {"shorter than a tag", cipher->decrypt(nonce, std::span(*sealed).first(15))},
    };
    for (const auto& refusal : refusals) {
        // Each refusal must look alike to the caller. The 15-byte input cannot even hold a tag,
        // yet it reports the same kind and text prefix as a failed authentication.
        ASSERT_FALSE(refusal.result.has_value()) << refusal.what;
        EXPECT_EQ(refusal.result.error().kind(), ErrorKind::Decryption) << refusal.what;
        EXPECT_THAT(refusal.result.error().text(), StartsWith("aes decrypt: ")) << refusal.what;
    }
}

TEST(SealingCipherTest, OneCipherServesManyThreadsAtOnce) {
    auto cipher = cipher_of(key_of(2));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (uint8_t t = 0; t < 4; ++t) {
        // The thread index is captured by value because the loop changes t while earlier threads
        // may still be running.
        threads.emplace_back([&, t] {
            for (uint16_t i = 0; i < 300; ++i) {
                GcmNonce nonce{};
                // The threads share one key, so each message needs its own nonce: the thread index
                // in byte 0 and the counter in bytes 1 and 2. The counter reaches 299 and needs
                // both bytes; with one byte, 256 would repeat the nonce of 0.
                nonce[0] = t;
                nonce[1] = static_cast<uint8_t>(i);
                nonce[2] = static_cast<uint8_t>(i >> 8);
                // Lengths run from 0 to 69, covering empty input and partial as well as whole
                // 16-byte blocks.
                const std::vector<uint8_t> plaintext(static_cast<std::size_t>(i % 70), static_cast<uint8_t>(t + i));
                auto sealed = cipher->encrypt(nonce, plaintext);
                auto opened = sealed ? cipher->decrypt(nonce, *sealed) : Result<std::vector<uint8_t>>(fail(sealed.error()));
                if (!opened || *opened != plaintext) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(SealingCipherTest, RefusesKeysThatAreNot32Bytes) {
    // 31 and 33 sit on either side of the accepted length. 16 is a legal AES-128 key size, but it
    // has to be refused here too.
    for (std::size_t length : {0u, 16u, 31u, 33u}) {
        auto cipher = SealingCipher::create(std::vector<uint8_t>(length));
        ASSERT_FALSE(cipher.has_value()) << length;
        EXPECT_EQ(cipher.error().kind(), ErrorKind::Encryption);
        EXPECT_THAT(cipher.error().text(), StartsWith("aes key init: "));
    }
}

TEST(SealedBlobTest, SealsWithFreshNoncesAndOpensToTheSameBytes) {
    const auto key = key_of(9);
    for (std::size_t length : {0u, 1u, 16u, 1000u}) {
        std::vector<uint8_t> plaintext(length);
        std::iota(plaintext.begin(), plaintext.end(), uint8_t{3});
        auto first = aes_encrypt(key, plaintext);
        auto second = aes_encrypt(key, plaintext);
        ASSERT_TRUE(first.has_value() && second.has_value());
        // The overhead is 12 nonce bytes plus a 16-byte tag, so empty plaintext still gives a
        // 28-byte blob.
        EXPECT_EQ(first->size(), length + 28);
        // The nonce leads the blob. Sealing the same bytes twice under one key must draw two
        // different nonces.
        EXPECT_NE(std::vector(first->begin(), first->begin() + 12), std::vector(second->begin(), second->begin() + 12));
        for (const auto& blob : {*first, *second}) {
            auto opened = aes_decrypt(key, blob);
            ASSERT_TRUE(opened.has_value()) << opened.error().message();
            EXPECT_EQ(*opened, plaintext);
        }
    }
}

TEST(SealedBlobTest, RefusesEveryFlippedByteAWrongKeyAndShortBlobs) {
    const auto key = key_of(9);
    auto blob = aes_encrypt(key, bytes_of("catalog body"));
    ASSERT_TRUE(blob.has_value());
    // Nonce, ciphertext and tag bytes alike.
    for (std::size_t i = 0; i < blob->size(); ++i) {
        // Starts from a fresh copy each time, so exactly one bit is wrong. The 40 bytes are nonce
        // 0 to 11, ciphertext 12 to 23 and tag 24 to 39.
        std::vector<uint8_t> damaged = *blob;
        damaged[i] ^= 0x01;
        auto opened = aes_decrypt(key, damaged);
        ASSERT_FALSE(opened.has_value()) << "byte " << i;
        EXPECT_EQ(opened.error().kind(), ErrorKind::Decryption);
        EXPECT_THAT(opened.error().text(), StartsWith("aes decrypt: "));
    }

    auto wrong_key = aes_decrypt(key_of(10), *blob);
    ASSERT_FALSE(wrong_key.has_value());
    // message() puts the kind in front of what text() returns, so this comparison also pins the
    // prefix for the Decryption kind.
    EXPECT_THAT(wrong_key.error().message(), StartsWith("decryption error: aes decrypt: "));

    auto empty = aes_encrypt(key, {});
    ASSERT_TRUE(empty.has_value());
    // With empty plaintext there is no ciphertext to damage, and the tag alone must still be
    // checked.
    std::vector<uint8_t> flipped_tag = *empty;
    flipped_tag.back() ^= 0x40;
    auto tag = aes_decrypt(key, flipped_tag);
    ASSERT_FALSE(tag.has_value());
    EXPECT_THAT(tag.error().text(), StartsWith("aes decrypt: "));

    // Too short is decided before the key is looked at, even a bad key.
    auto short_blob = aes_decrypt(std::vector<uint8_t>(3), std::span(*empty).first(27));
    ASSERT_FALSE(short_blob.has_value());
    // 27 bytes is one less than nonce plus tag. Had the 3-byte key been examined first, the kind
    // would be Encryption.
    EXPECT_EQ(short_blob.error().kind(), ErrorKind::Decryption);
    EXPECT_EQ(short_blob.error().text(), "blob too short");
}

TEST(SealedBlobTest, BadKeyLengthIsAnEncryptionError) {
    auto sealed = aes_encrypt(std::vector<uint8_t>(31), bytes_of("x"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error().kind(), ErrorKind::Encryption);
    EXPECT_THAT(sealed.error().text(), StartsWith("aes key init: "));

    // 28 bytes is the shortest length that passes the blob check, so the key is reached. A bad key
    // length keeps the Encryption kind even when opening.
    auto opened = aes_decrypt(std::vector<uint8_t>(31), std::vector<uint8_t>(28));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::Encryption);
    EXPECT_THAT(opened.error().text(), StartsWith("aes key init: "));
}

TEST(OptionalSealingTest, WithoutACipherBytesPassThrough) {
    // Eleven bytes is shorter than a nonce, so any blob length check applied without a cipher
    // would show up here.
    const std::vector<uint8_t> record(11, 0x5a);
    auto sealed = seal_optional(nullptr, record);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(*sealed, record);
    EXPECT_EQ(open_optional(nullptr, record), record);
}

TEST(OptionalSealingTest, WithACipherUnreadableRecordsCountAsAbsent) {
    const auto key = key_of(4);
    auto cipher = cipher_of(key);
    auto sealed = seal_optional(cipher.get(), bytes_of("cached result"));
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    // "cached result" has 13 bytes, and the blob adds the usual 28.
    EXPECT_EQ(sealed->size(), 13u + 28u);
    // The same blob form as aes_encrypt, so either side can open the other's.
    auto via_blob = aes_decrypt(key, *sealed);
    ASSERT_TRUE(via_blob.has_value());
    EXPECT_EQ(*via_blob, vec_of("cached result"));
    EXPECT_EQ(open_optional(cipher.get(), *sealed), *via_blob);

    std::vector<uint8_t> damaged = *sealed;
    // Offset 20 lies in the ciphertext, which fills bytes 12 to 24 of this blob.
    damaged[20] ^= 2;
    // In order: less than a nonce, a nonce with nothing after it, one byte short of nonce and tag,
    // and a full-length blob that fails authentication. A caller sees the same empty result for
    // each and can treat the record as missing.
    const std::vector<uint8_t> unreadable[] = {
        std::vector<uint8_t>(11), std::vector<uint8_t>(12), std::vector<uint8_t>(27), damaged,
    };
    for (const auto& record : unreadable) {
        EXPECT_EQ(open_optional(cipher.get(), record), std::nullopt) << record.size();
    }
    auto other = cipher_of(key_of(5));
    EXPECT_EQ(open_optional(other.get(), *sealed), std::nullopt);
}

}  // namespace
}  // namespace rerazuder::core
