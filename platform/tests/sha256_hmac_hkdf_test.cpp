/*
 * Checks SHA-256, HMAC, HKDF and constant_time_equal against fixed results and against each other.
 * Digests are turned into hex text before comparison, so a failure prints readable values.
 * Messages are hashed at once and in pieces, through a follower told how many bytes have arrived,
 * and midway through a running hasher, and the results must agree. HKDF is checked as a whole, as
 * its two steps, and by rebuilding its first block with hmac_sha256.
 */
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/src/hash/hkdf_sha256.h"
#include "platform/src/hash/hmac_sha256.h"
#include "platform/src/hash/sha256.h"
#include "platform/src/hash/sha256_follower.h"

namespace rerazuder::platform {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::vector<uint8_t> range_bytes(uint8_t first, uint8_t last) {
    std::vector<uint8_t> out;
    // b is an int because a uint8_t could never pass a last of 0xff: it would wrap from 255 to 0
    // and loop for ever. last is included, so 0x00 to 0x0c gives 13 bytes.
    for (int b = first; b <= last; ++b) out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(Sha256, PublishedVectorsOneShotAndInPieces) {
    struct Case {
        std::string input;
        const char* expected;
    };
    // The third input is 56 bytes long. SHA-256 padding adds at least 9 more, which makes 65, so
    // it needs a second 64-byte block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(sha256(bytes_of(c.input))), c.expected) << c.input;
        Sha256Hasher pieces;
        for (char ch : c.input) pieces.update(bytes_of(std::string_view(&ch, 1)));
        EXPECT_EQ(hex(pieces.finish()), c.expected) << c.input;
    }

    const std::string thousand(1000, 'a');
    Sha256Hasher million;
    // 1000 is 15 blocks of 64 bytes and 40 over, so updates also begin in the middle of a block.
    for (int i = 0; i < 1000; ++i) million.update(bytes_of(thousand));
    EXPECT_EQ(hex(million.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A follower's digest is that of the buffer's first `len` bytes however they
// arrive, bytes past `len` included; stopped short of them it gives none.
TEST(Sha256Follower, DigestsTheBytesAsTheyArriveOrNoneWhenStoppedShort) {
    std::vector<uint8_t> buffer(300'001);
    // i * 131 alone would repeat every 256 bytes; i >> 9 shifts the pattern by one every 512, so
    // neighbouring 512-byte stretches differ and one hashed in place of the next would show.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    struct Case {
        const char* name;
        std::size_t len;
        // Running totals counted from the start of the buffer, not sizes of pieces: 4096 given
        // twice brings nothing new, and 300'000 at the end means the first 300'000 bytes are
        // there.
        std::vector<std::size_t> arrivals;
        bool stopped;
        bool digested;
    };
    const Case cases[] = {
        {"all at once", 300'000, {300'001}, false, true},
        {"in uneven pieces, one arriving twice", 300'000, {1, 4096, 4096, 70'000, 299'999, 300'000}, false, true},
        {"stopped once all arrived", 300'000, {300'000}, true, true},
        {"nothing to hash", 0, {}, false, true},
        {"stopped one byte short", 300'000, {100'000, 299'999}, true, false},
        {"stopped before any byte", 300'000, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sha256Follower follower(buffer.data(), c.len);
        for (std::size_t count : c.arrivals) follower.arrived(count);
        // Cases without a stop have announced at least len bytes by now, so finish has no bytes
        // left to wait for.
        if (c.stopped) follower.stop();
        const std::optional<Sha256Digest> digest = follower.finish();
        ASSERT_EQ(digest.has_value(), c.digested);
        if (digest) EXPECT_EQ(hex(*digest), hex(sha256(std::span(buffer).first(c.len))));
    }
    // Dropped while it still waits for bytes: its thread ends.
    Sha256Follower abandoned(buffer.data(), buffer.size());
    // 10 of 300'001 bytes are announced, and neither stop nor finish follows, so the destructor
    // has to end the wait. abandoned is declared after buffer and is therefore destroyed first,
    // while the bytes it points to still exist.
    abandoned.arrived(10);
}

// A digest taken midway covers the bytes so far and leaves the hasher open:
// later bytes still reach the final digest.
TEST(Sha256, CurrentDigestLeavesTheHasherOpen) {
    Sha256Hasher running;
    EXPECT_EQ(hex(running.current()), hex(sha256({})));
    running.update(bytes_of("ab"));
    EXPECT_EQ(hex(running.current()), hex(sha256(bytes_of("ab"))));
    // Asked again with nothing added, so a digest that altered the running state would show here.
    EXPECT_EQ(hex(running.current()), hex(sha256(bytes_of("ab"))));
    running.update(bytes_of("c"));
    EXPECT_EQ(hex(running.current()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(running.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HmacSha256, PublishedVectorsOneShotAndInPieces) {
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        const char* expected;
    };
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than the block is hashed first.
        {std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        // An equality token of the empty byte string under an empty key.
        {{}, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(hmac_sha256(c.key, bytes_of(c.data))), c.expected) << c.data;
        HmacSha256 pieces(c.key);
        const size_t half = c.data.size() / 2;
        pieces.update(bytes_of(std::string_view(c.data).substr(0, half)));
        pieces.update(bytes_of(std::string_view(c.data).substr(half)));
        EXPECT_EQ(hex(pieces.finish()), c.expected) << c.data;
    }
}

TEST(HkdfSha256, PublishedVectors) {
    struct Case {
        std::vector<uint8_t> salt;
        std::vector<uint8_t> info;
        const char* prk;
        const char* okm;
    };
    const std::vector<uint8_t> ikm(22, 0x0b);
    const Case cases[] = {
        {range_bytes(0x00, 0x0c), range_bytes(0xf0, 0xf9),
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // Empty salt and info.
        {{}, {},
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        const Sha256Digest prk = hkdf_sha256_extract(c.salt, ikm);
        EXPECT_EQ(hex(prk), c.prk);

        // 42 bytes are one 32-byte block and 10 bytes of a second, so both the chaining of blocks
        // and the cut at the end are covered.
        std::vector<uint8_t> okm(42);
        ASSERT_TRUE(hkdf_sha256(c.salt, ikm, c.info, okm));
        EXPECT_EQ(hex(okm), c.okm);

        std::vector<uint8_t> expanded(42);
        ASSERT_TRUE(hkdf_sha256_expand(prk, c.info, expanded));
        EXPECT_EQ(hex(expanded), c.okm);
    }
}

TEST(HkdfSha256, ExpandOfOneBlockIsHmacOfInfoAndCounterAndLongerOutputExtendsShorter) {
    const std::vector<uint8_t> key(32, 0x42);
    const auto info = bytes_of("purpose label");

    std::vector<uint8_t> subkey(32);
    ASSERT_TRUE(hkdf_sha256_expand(key, info, subkey));
    // The first block has no block before it, so its HMAC input is just info followed by the
    // counter byte 1.
    std::vector<uint8_t> block_input(info.begin(), info.end());
    block_input.push_back(0x01);
    EXPECT_EQ(hex(subkey), hex(hmac_sha256(key, block_input)));

    // 255 bytes take eight blocks, the last cut to 31. The length asked for does not enter the
    // HMAC input, so the first 32 bytes stay the same.
    std::vector<uint8_t> longer(255);
    ASSERT_TRUE(hkdf_sha256_expand(key, info, longer));
    EXPECT_EQ(hex(std::span(longer).first(32)), hex(subkey));
}

TEST(HkdfSha256, OutputLimitIs255Blocks) {
    const std::vector<uint8_t> key(32, 1);
    // 255 blocks of 32 bytes are 8160; the block counter is a single byte and cannot go further.
    std::vector<uint8_t> max(kHkdfSha256MaxOutput);
    EXPECT_TRUE(hkdf_sha256_expand(key, {}, max));
    std::vector<uint8_t> too_long(kHkdfSha256MaxOutput + 1);
    auto got = hkdf_sha256_expand(key, {}, too_long);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message.empty());
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
    const std::vector<uint8_t> tag(32, 7);
    std::vector<uint8_t> last_differs = tag;
    last_differs.back() ^= 1;
    std::vector<uint8_t> first_differs = tag;
    first_differs.front() ^= 0x80;

    EXPECT_TRUE(constant_time_equal(tag, tag));
    EXPECT_TRUE(constant_time_equal({}, {}));
    EXPECT_FALSE(constant_time_equal(tag, last_differs));
    EXPECT_FALSE(constant_time_equal(tag, first_differs));
    // The 31 bytes present all match, so only the length tells the two apart.
    EXPECT_FALSE(constant_time_equal(tag, std::span(tag).first(31)));
}

}  // namespace
}  // namespace rerazuder::platform
