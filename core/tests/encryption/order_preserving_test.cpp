/*
 * Checks that the order-preserving encoding of 64-bit values sorts like the plaintexts and that
 * index keys are built from the right primitive. Integers and doubles first become a uint64_t
 * through ope_int64_bits or ope_float64_bits, ope_encode_u64 turns that into a code under a key,
 * and code_order compares two codes byte by byte as an index would. Fixed vectors pin the exact
 * bytes, while boundary and seeded random pairs check only the ordering. The last tests cover the
 * equality token and the choice between code and token.
 */
#include <algorithm>
#include <bit>
#include <compare>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/order_preserving.h"
#include "core/tests/encryption/hex.h"

namespace rerazuder::core {
namespace {

using testing::to_hex;

// Fills the key with consecutive bytes starting at first, wrapping past 255, so key_of(0) is 00 01
// 02 and so on.
SecretKey key_of(uint8_t first) {
    std::array<uint8_t, kKeySize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return SecretKey(bytes);
}

// Returns the three-way result, not just less-than, so the random tests can also demand equal
// codes for equal values.
std::strong_ordering code_order(const OrderPreservingCode& a, const OrderPreservingCode& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

bool sorts_before(const OrderPreservingCode& a, const OrderPreservingCode& b) { return code_order(a, b) < 0; }

TEST(OrderPreserving, KnownCodesUnderAFixedKey) {
    // Computed independently from the construction (HKDF-Expand-SHA256 over
    // label, position and preceding bytes).
    const SecretKey key = key_of(0);
    EXPECT_EQ(to_hex(ope_encode_u64(key.view(), 0x00FF)), "00000000000000000000000000007d0b");
    EXPECT_EQ(to_hex(ope_encode_u64(key.view(), 0x0102030405060708)), "00ef011800dc020f0285025205480554");
    EXPECT_EQ(to_hex(ope_encode_u64(key.view(), ~uint64_t{0})), "829085c48244797c864f7dec86a88277");
}

TEST(OrderPreserving, ZeroBytesGiveZeroWords) {
    for (uint8_t first : {0, 77}) {
        const SecretKey key = key_of(first);
        EXPECT_EQ(ope_encode_u64(key.view(), 0), OrderPreservingCode{});
        // Bytes from the top are 00 AB 00 00 CD 00 00 EF, so words 0, 2, 3, 5 and 6 must be zero
        // and words 1, 4 and 7 must not be.
        const uint64_t value = 0x00AB0000CD0000EFull;
        const OrderPreservingCode code = ope_encode_u64(key.view(), value);
        for (std::size_t i = 0; i < 8; ++i) {
            // Position 0 is the most significant byte: i = 0 shifts by 56, and i = 1 shifts by 48
            // and yields AB. The matching word is the two code bytes at 2 * i.
            const bool byte_zero = ((value >> (56 - 8 * i)) & 0xFF) == 0;
            const bool word_zero = code[2 * i] == 0 && code[2 * i + 1] == 0;
            EXPECT_EQ(byte_zero, word_zero) << "position " << i;
        }
    }
}

TEST(OrderPreserving, BoundaryValuesKeepOrder) {
    const SecretKey key = key_of(9);
    const auto enc = [&](uint64_t v) { return ope_encode_u64(key.view(), v); };
    // From 255 to 256 the last byte falls from FF to 00 while the one before it rises from 00 to
    // 01. The earlier position has to decide, whatever the last word holds.
    EXPECT_TRUE(sorts_before(enc(0x00FF), enc(0x0100)));
    EXPECT_TRUE(sorts_before(enc(255), enc(256)));
    EXPECT_TRUE(sorts_before(enc(ope_int64_bits(-1)), enc(ope_int64_bits(0))));
    EXPECT_TRUE(sorts_before(enc(ope_int64_bits(std::numeric_limits<int64_t>::min())), enc(ope_int64_bits(-1))));
    // The two zeros compare equal as doubles but have different bits, and here the negative one
    // must sort strictly first.
    const double floats[] = {-1.5, -0.0, 0.0, 2.0};
    for (std::size_t i = 0; i + 1 < std::size(floats); ++i) {
        EXPECT_TRUE(sorts_before(enc(ope_float64_bits(floats[i])), enc(ope_float64_bits(floats[i + 1]))))
            << floats[i] << " before " << floats[i + 1];
    }
}

TEST(OrderPreserving, RandomInt64PairsKeepOrder) {
    const SecretKey key = key_of(3);
    std::mt19937_64 rng(0x5eed1);
    for (int round = 0; round < 600; ++round) {
        const auto a = static_cast<int64_t>(rng());
        // Every third pair shares a long prefix, so later positions decide.
        const int64_t b = round % 3 == 0 ? static_cast<int64_t>(static_cast<uint64_t>(a) ^ (rng() & 0xFFFF))
                                         : static_cast<int64_t>(rng());
        // In the prefix rounds the XOR touches only the low 16 bits, so the first six positions
        // encode equal bytes and position 6 or 7 decides.
        const auto codes = code_order(ope_encode_u64(key.view(), ope_int64_bits(a)),
                                      ope_encode_u64(key.view(), ope_int64_bits(b)));
        ASSERT_EQ(codes, a <=> b) << a << " against " << b;
    }
}

double random_double(std::mt19937_64& rng, int round) {
    switch (round % 4) {
        case 0: return std::bit_cast<double>(rng());  // any bits, NaNs and infinities included
        case 1: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
        // Whole numbers from -1000 to 1000: the remainder is 0 to 2000 before 1000 is subtracted.
        case 2: return static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000);
        default: return std::uniform_real_distribution<double>(-1e-300, 1e-300)(rng);
    }
}

TEST(OrderPreserving, RandomFloat64PairsKeepTotalOrder) {
    // The total order of IEEE-754: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
    const SecretKey key = key_of(5);
    std::mt19937_64 rng(0x5eed2);
    for (int round = 0; round < 600; ++round) {
        const double a = random_double(rng, round);
        // Every fifth round compares a with its neighbour towards zero, usually one unit in the
        // last place away. Otherwise round / 4 picks the kind of b independently of a: round 6
        // pairs a whole number (6 % 4 = 2) with a value from the million range (6 / 4 = 1).
        const double b = round % 5 == 0 ? std::nextafter(a, 0.0) : random_double(rng, round / 4);
        const auto codes = code_order(ope_encode_u64(key.view(), ope_float64_bits(a)),
                                      ope_encode_u64(key.view(), ope_float64_bits(b)));
        // The built-in comparison would call NaN unordered and the two zeros equal.
        // std::strong_order gives each pair of bit patterns a definite place, which is what the
        // codes must reproduce.
        ASSERT_EQ(codes, std::strong_order(a, b)) << a << " against " << b;
    }
}

TEST(OrderPreserving, EqualityTokenIsTheColumnKeysHmac) {
    // HMAC-SHA256 of the empty message under the key 00 01 .. 1f (openssl dgst).
    const SecretKey key = key_of(0);
    EXPECT_EQ(to_hex(equality_token(key.view(), {})),
              "d38b42096d80f45f826b44a9d5607de72496a415d3f4a1a8c88e3bb9da8dc1cb");
}

TEST(OrderPreserving, IndexKeyFollowsTheColumnsScheme) {
    const std::vector<uint8_t> encoding = {1, 2, 3};
    // Both entries hold the same key, so one token serves as the expected value for either scheme
    // and only the scheme can cause a different result.
    ColumnKeyEntry ordered{kColumnKeySchemeOrderPreserving, key_of(1)};
    ColumnKeyEntry equality{kColumnKeySchemeEquality, key_of(1)};
    const OrderPreservingCode int_code = ope_encode_u64(ordered.key.view(), ope_int64_bits(-4));
    const OrderPreservingCode float_code = ope_encode_u64(ordered.key.view(), ope_float64_bits(0.5));
    const EqualityToken token = equality_token(ordered.key.view(), encoding);
    const std::vector<uint8_t> as_code(int_code.begin(), int_code.end());
    const std::vector<uint8_t> as_float_code(float_code.begin(), float_code.end());
    const std::vector<uint8_t> as_token(token.begin(), token.end());

    EXPECT_EQ(encrypted_index_key(ordered, Value::int64(-4), encoding), as_code);
    EXPECT_EQ(encrypted_index_key(ordered, Value::float64(0.5), encoding), as_float_code);
    // A bytes value has no 64-bit order form here, so even the order-preserving scheme falls back
    // to the equality token of the encoding.
    EXPECT_EQ(encrypted_index_key(ordered, Value::bytes({1}), encoding), as_token);
    EXPECT_EQ(encrypted_index_key(equality, Value::int64(-4), encoding), as_token);
}

}  // namespace
}  // namespace rerazuder::core
