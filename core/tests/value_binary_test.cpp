#include "core/src/value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/tests/embedding/sample_metadata.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Value& v) {
    platform::BinaryWriter out;
    v.encode(out);
    return out.take();
}

platform::CodecResult<Value> decode(const Bytes& bytes) {
    platform::BinaryReader in(bytes);
    auto v = Value::decode(in);
    if (v) {
        EXPECT_EQ(in.remaining(), 0u);
    }
    return v;
}

std::vector<Value> one_of_each_kind() {
    return {
        Value::null(),
        Value::boolean(false),
        Value::int64(-2),
        Value::float64(1e300),
        Value::bytes({}),
        Value::embedding({0.1f, -0.0f}),
        Value::decimal(-(static_cast<Int128>(1) << 100)),
        Value::interval({-1, 2, 3}),
        Value::uuid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
        Value::json("[]"),
        Value::generated_embedding({{0.5f}, testing::sample_metadata()}),
    };
}

TEST(ValueBinaryTest, ExactBytesOfSmallValues) {
    struct Case {
        Value value;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {Value::null(), {0, 0, 0, 0}},
        {Value::boolean(true), {1, 0, 0, 0, 1}},
        {Value::int64(-2), {2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Value::float64(1.0), {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {Value::bytes({}), {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {Value::embedding({1.0f}), {5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}},
        {Value::decimal(-1), {6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Value::interval({1, 2, 3}), {7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,
                                      3, 0, 0, 0, 0, 0, 0, 0}},
        {Value::uuid({9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}),
         {8, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}},
        {Value::json("{}"), {9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, '{', '}'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.value), c.bytes);
        EXPECT_EQ(c.value.encoded_len(), c.bytes.size());
    }
}

TEST(ValueBinaryTest, EveryKindRoundTripsAndItsLengthIsExact) {
    for (const Value& v : one_of_each_kind()) {
        const Bytes bytes = encode(v);
        EXPECT_EQ(v.encoded_len(), bytes.size());
        platform::BinarySizer sizer;
        v.encode(sizer);
        EXPECT_EQ(sizer.size(), bytes.size());
        EXPECT_EQ(decode(bytes), v);
    }
}

// A copy is made kind by kind: each kind must come out whole (bit for bit,
// so a NaN counts too), a held buffer must be the copy's own, and copying
// over a value of another kind must leave nothing of the old one.
TEST(ValueBinaryTest, CopiesOfEveryKindAreWholeAndOwnTheirPayload) {
    std::vector<Value> originals = one_of_each_kind();
    originals.push_back(Value::bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                      23, 24, 25, 26, 27, 28, 29, 30}));
    originals.push_back(Value::float64(std::numeric_limits<double>::quiet_NaN()));
    originals.push_back(Value::json(R"({"a":[1,2,3]})"));
    originals.push_back(Value::decimal((static_cast<Int128>(1) << 126) + 7));
    for (const Value& original : originals) {
        const Value copy(original);
        EXPECT_EQ(copy.kind(), original.kind());
        EXPECT_EQ(encode(copy), encode(original));
        if (copy.kind() == ValueKind::Bytes && !copy.as_bytes().empty()) {
            EXPECT_NE(copy.as_bytes().data(), original.as_bytes().data());
        }
        if (copy.kind() == ValueKind::Json) EXPECT_NE(copy.as_json().data(), original.as_json().data());
        for (const Value& other : originals) {
            Value assigned(other);
            assigned = original;
            EXPECT_EQ(encode(assigned), encode(original));
            Value moved(other);
            moved = Value(original);
            EXPECT_EQ(encode(moved), encode(original));
        }
    }
}

TEST(ValueBinaryTest, GeneratedEmbeddingLengthCountsVectorAndMetadata) {
    GeneratedEmbeddingValue g{{1.0f, 2.0f}, testing::sample_metadata()};
    g.metadata.last_error_category.reset();
    const std::size_t strings = 5 + 4 + 1 + 2 + 5 + 3 + 4 + 1;
    EXPECT_EQ(Value::generated_embedding(g).encoded_len(), 4 + 8 + 8 + 217 + strings);
}

TEST(ValueBinaryTest, NonFiniteFloatsKeepTheirBits) {
    const double nan = std::bit_cast<double>(uint64_t{0x7FF8000000000123});
    auto back = decode(encode(Value::float64(nan)));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::bit_cast<uint64_t>(back->as_float64()), 0x7FF8000000000123u);

    auto zero = decode(encode(Value::embedding({-0.0f, std::numeric_limits<float>::infinity()})));
    ASSERT_TRUE(zero);
    EXPECT_TRUE(std::signbit(zero->as_embedding()[0]));
    EXPECT_TRUE(std::isinf(zero->as_embedding()[1]));
}

// A decimal's digits are held split in two words: each sign and each carry
// across the words comes back exactly, through the accessor, equality and the
// binary form.
TEST(ValueBinaryTest, DecimalDigitsSurviveTheirTwoWordHolding) {
    const Int128 one = 1;
    const Int128 max = static_cast<Int128>((static_cast<platform::uint128>(1) << 127) - 1);
    const std::vector<Int128> digits = {
        0, 1, -1, (one << 63) - 1, one << 63, -(one << 63), (one << 64) - 1, one << 64, -(one << 64),
        (one << 64) + 1, -(one << 64) - 1, max, -max - 1,
    };
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const Value v = Value::decimal(digits[i]);
        EXPECT_EQ(v.kind(), ValueKind::Decimal);
        EXPECT_TRUE(v.as_decimal() == digits[i]) << i;
        auto back = decode(encode(v));
        ASSERT_TRUE(back) << i;
        EXPECT_TRUE(back->as_decimal() == digits[i]) << i;
        for (std::size_t j = 0; j < digits.size(); ++j) EXPECT_EQ(v == Value::decimal(digits[j]), i == j) << i << " " << j;
    }
}

TEST(ValueBinaryTest, RefusesBadVariantAndBoolBytes) {
    auto variant = decode({11, 0, 0, 0});
    ASSERT_FALSE(variant);
    EXPECT_EQ(variant.error().message,
              "invalid value: integer `11`, expected variant index 0 <= i < 11");

    auto boolean = decode({1, 0, 0, 0, 2});
    ASSERT_FALSE(boolean);
    EXPECT_EQ(boolean.error().message, "invalid u8 while decoding bool, expected 0 or 1, found 2");
}

TEST(ValueBinaryTest, InputCutAnywhereEndsInUnexpectedEnd) {
    for (const Value& v : one_of_each_kind()) {
        const Bytes bytes = encode(v);
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            auto read = decode(prefix);
            ASSERT_FALSE(read) << "cut " << cut;
            EXPECT_EQ(read.error().kind, platform::CodecErrorKind::UnexpectedEnd);
        }
    }
}

TEST(ValueBinaryTest, HugeDeclaredCountFailsWithoutTrustingIt) {
    for (uint8_t variant : {4, 5, 9}) {
        Bytes bytes = {variant, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3};  // count 2^40
        auto read = decode(bytes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, platform::CodecErrorKind::UnexpectedEnd);
    }
}

}  // namespace
}  // namespace rerazuder::core
