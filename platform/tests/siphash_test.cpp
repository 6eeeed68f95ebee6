#include "platform/src/hash/siphash.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::platform {
namespace {

std::vector<uint8_t> iota_bytes(size_t n) {
    std::vector<uint8_t> out(n);
    std::iota(out.begin(), out.end(), uint8_t{0});
    return out;
}

// The key 00 01 .. 0f of the published test vectors.
constexpr uint64_t kK0 = 0x0706050403020100ULL;
constexpr uint64_t kK1 = 0x0F0E0D0C0B0A0908ULL;

TEST(SipHash, RoundFunctionMatchesPublishedSipHash24Vectors) {
    struct Case {
        size_t len;
        uint64_t expected;
    };
    for (const Case& c : {Case{0, 0x726FDB47DD0E0E31ULL}, Case{8, 0x93F5F5799A932462ULL},
                          Case{15, 0xA129CA6149BE45E5ULL}, Case{63, 0x958A324CEB064572ULL}}) {
        EXPECT_EQ(detail::siphash_rounds(iota_bytes(c.len), kK0, kK1, 2, 4), c.expected) << c.len;
    }
}

// Message i is the bytes 00 01 .. (len - 1); lengths around the 8-byte block.
TEST(SipHash, Siphash13Vectors) {
    struct Case {
        size_t len;
        uint64_t zero_key;
        uint64_t published_key;
    };
    const Case cases[] = {
        {0, 0xD1FBA762150C532CULL, 0xABAC0158050FC4DCULL},
        {1, 0x68A914128E01E473ULL, 0xC9F49BF37D57CA93ULL},
        {7, 0x2F098AB0C751325AULL, 0xD3927D989BB11140ULL},
        {8, 0xEAD411E67EBE2EEAULL, 0x369095118D299A8EULL},
        {9, 0x75927F9D95124362ULL, 0x25A48EB36C063DE4ULL},
        {15, 0xF30EB725BB91C9EAULL, 0xD320D86D2A519956ULL},
        {16, 0x8972188433A5C5B7ULL, 0xCC4FDD1A7D908B66ULL},
        {17, 0x4883C49A2C009C1DULL, 0x9CF2689063DBD80CULL},
        {63, 0x385D3E39E5F37359ULL, 0x9D199062B7BBB3A8ULL},
    };
    for (const Case& c : cases) {
        const auto msg = iota_bytes(c.len);
        EXPECT_EQ(siphash13(msg), c.zero_key) << c.len;
        EXPECT_EQ(siphash13(msg, kK0, kK1), c.published_key) << c.len;
    }
}

// siphash13 runs its own unrolled rounds; it must agree with the round
// function at (1, 3) for every length, above all the one-word message the
// query ids hash, under any key.
TEST(SipHash, Siphash13EqualsTheGeneralRoundsAtOneAndThree) {
    const uint64_t keys[][2] = {{0, 0}, {kK0, kK1}, {~uint64_t{0}, 0x9E3779B97F4A7C15ULL}};
    std::vector<uint8_t> msg;
    for (size_t len = 0; len <= 40; ++len) {
        msg.assign(len, 0);
        for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
        for (const auto& key : keys) {
            ASSERT_EQ(siphash13(msg, key[0], key[1]), detail::siphash_rounds(msg, key[0], key[1], 1, 3))
                << len << " " << key[0];
        }
    }
    for (uint64_t word : {uint64_t{0}, uint64_t{1}, uint64_t{0x8000000000000000ULL}, ~uint64_t{0}}) {
        uint8_t bytes[8];
        for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
        EXPECT_EQ(siphash13(bytes, kK0, kK1), detail::siphash_rounds(bytes, kK0, kK1, 1, 3)) << word;
    }
}

// The one-word routine must give the general routine's value for every word
// and key: query ids are made with it. Words walk every bit position and a
// stream of mixed values; keys include the published one and all ones.
TEST(SipHash, OneWordRoutineEqualsTheGeneralOverItsLittleEndianBytes) {
    const uint64_t keys[][2] = {{0, 0}, {kK0, kK1}, {~uint64_t{0}, ~uint64_t{0}}, {0x9E3779B97F4A7C15ULL, 1}};
    std::vector<uint64_t> words = {0, ~uint64_t{0}, 0x0706050403020100ULL};
    for (int bit = 0; bit < 64; ++bit) words.push_back(uint64_t{1} << bit);
    uint64_t mixed = 0x243F6A8885A308D3ULL;
    for (int i = 0; i < 2000; ++i) {
        mixed = mixed * 6364136223846793005ULL + 1442695040888963407ULL;
        words.push_back(mixed);
    }
    for (const auto& key : keys) {
        for (uint64_t word : words) {
            uint8_t bytes[8];
            for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
            ASSERT_EQ(siphash13_word(word, key[0], key[1]), siphash13(bytes, key[0], key[1]))
                << std::hex << word << " " << key[0];
        }
    }
    // The published vector for the eight bytes 00 .. 07 under the zero key.
    EXPECT_EQ(siphash13_word(0x0706050403020100ULL), 0xEAD411E67EBE2EEAULL);
}

TEST(SipHash, StreamingEqualsOneShotForAnySplit) {
    const auto msg = iota_bytes(63);
    const uint64_t expected = siphash13(msg, kK0, kK1);
    for (size_t a = 0; a <= msg.size(); ++a) {
        for (size_t b = a; b <= msg.size(); b += 5) {
            SipHasher13 h(kK0, kK1);
            h.write(std::span(msg).first(a));
            h.write(std::span(msg).subspan(a, b - a));
            EXPECT_EQ(h.finish(), h.finish()) << "finish must not change the state";
            h.write(std::span(msg).subspan(b));
            ASSERT_EQ(h.finish(), expected) << a << "/" << b;
        }
    }
}

TEST(SipHash, IntegerWritesAreLittleEndianAtTheirWidth) {
    SipHasher13 typed;
    typed.write_u8(0x01);
    typed.write_u16(0x0302);
    typed.write_u32(0x07060504);
    typed.write_u64(0x0F0E0D0C0B0A0908ULL);
    typed.write("\x10");
    // Bytes 01 .. 10.
    std::vector<uint8_t> msg = iota_bytes(17);
    msg.erase(msg.begin());
    EXPECT_EQ(typed.finish(), siphash13(msg));
}

}  // namespace
}  // namespace rerazuder::platform
