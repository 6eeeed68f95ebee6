#include "query/src/records/pending_sql_op_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace rerazuder::query {
namespace {

using core::PendingSqlDelete;
using core::PendingSqlExternalState;
using core::PendingSqlOp;
using core::PendingSqlPut;
using core::PendingSqlTruncate;
using Bytes = std::vector<std::uint8_t>;

Bytes le64(std::uint64_t v) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(PendingSqlOpCodecTest, ExactBytes) {
    const Bytes t = {0x74};
    struct Case {
        PendingSqlOp op;
        Bytes bytes;
    };
    const Case cases[] = {
        {PendingSqlDelete{"t", 5}, cat({{1, 0, 0, 0}, le64(1), t, le64(5)})},
        {PendingSqlTruncate{"t", 5}, cat({{2, 0, 0, 0}, le64(1), t, le64(5)})},
        {PendingSqlPut{"t", {}}, cat({{0, 0, 0, 0}, le64(1), t, le64(0)})},
        {PendingSqlPut{"t", {{3, core::Value::int64(-5)}}},
         cat({{0, 0, 0, 0}, le64(1), t, le64(1), {3, 0}, {2, 0, 0, 0}, le64(static_cast<std::uint64_t>(-5))})},
        // The cell value's own binary form: its u32 variant number, then
        // the payload (an interval as i64 months, i32 days, i64 nanos).
        {PendingSqlPut{"t", {{1, core::Value::interval({-1, 2, 3})}}},
         cat({{0, 0, 0, 0}, le64(1), t, le64(1), {1, 0}, {7, 0, 0, 0}, le64(UINT64_MAX), {2, 0, 0, 0}, le64(3)})},
        {PendingSqlExternalState{"t", {}, 2}, cat({{3, 0, 0, 0}, le64(1), t, le64(0), le64(2)})},
        {PendingSqlExternalState{"t", {0xAA, 0xBB}, 2}, cat({{3, 0, 0, 0}, le64(1), t, le64(2), {0xAA, 0xBB}, le64(2)})},
    };
    for (const Case& c : cases) {
        const Bytes encoded = encode_pending_sql_op(c.op);
        EXPECT_EQ(encoded, c.bytes);
        auto decoded = decode_pending_sql_op(encoded);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(*decoded, c.op);
    }
    EXPECT_EQ(encode_pending_sql_op(PendingSqlDelete{"t", 5}).size(), 21u);
}

// 20 + the name for Delete and Truncate, 28 + the name + the state for
// ExternalState, 20 + the name + each cell's 2 + value for Put.
TEST(PendingSqlOpCodecTest, EncodedSizes) {
    struct Case {
        PendingSqlOp op;
        std::uint64_t size;
    };
    const Case cases[] = {
        {PendingSqlDelete{"items", 5}, 25},
        {PendingSqlTruncate{"items", 5}, 25},
        {PendingSqlTruncate{"", 0}, 20},
        {PendingSqlExternalState{"ext", {1, 2, 3, 4}, 9}, 35},
        {PendingSqlPut{"t", {}}, 21},
        // An Int64 value is its u32 kind and 8 bytes; the null only its kind.
        {PendingSqlPut{"t", {{0, core::Value::int64(6)}, {1, core::Value()}}}, 21 + (2 + 12) + (2 + 4)},
        {PendingSqlPut{"t", {{1, core::Value::bytes({104, 105})}}}, 21 + 2 + 4 + 8 + 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pending_sql_op_encoded_size(c.op), c.size);
        EXPECT_EQ(encode_pending_sql_op(c.op).size(), c.size);
    }
}

TEST(PendingSqlOpCodecTest, EveryValueVariantRoundTripsInsideAPut) {
    core::GeneratedEmbeddingValue generated;
    generated.vector = {0.5f, -1.0f};
    const PendingSqlOp op = PendingSqlPut{
        "tab\xC3\xA9",
        {{0, core::Value()},
         {1, core::Value::boolean(true)},
         {2, core::Value::int64(INT64_MIN)},
         {3, core::Value::float64(-0.5)},
         {4, core::Value::bytes({0, 255})},
         {5, core::Value::embedding({1.0f, 2.5f})},
         {6, core::Value::decimal(-(core::Int128{1} << 100))},
         {7, core::Value::interval({-1, 2, 3})},
         {8, core::Value::uuid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
         {9, core::Value::json(std::string_view(R"({"a":1})"))},
         {10, core::Value::generated_embedding(generated)},
         {10, core::Value()}}};
    const Bytes encoded = encode_pending_sql_op(op);
    auto decoded = decode_pending_sql_op(encoded);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, op);
}

TEST(PendingSqlOpCodecTest, RefusedInputs) {
    const Bytes t = {0x74};
    struct Case {
        Bytes bytes;
        platform::CodecErrorKind kind;
        std::string_view message;
    };
    const Case cases[] = {
        {{1, 0, 0}, platform::CodecErrorKind::UnexpectedEnd, ""},
        {{4, 0, 0, 0}, platform::CodecErrorKind::InvalidVariant, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, platform::CodecErrorKind::InvalidVariant,
         "invalid value: integer `4294967295`, expected variant index 0 <= i < 4"},
        // A name length of 2^64-1 with a few bytes behind it.
        {cat({{1, 0, 0, 0}, le64(UINT64_MAX), {0x74, 1, 2}}), platform::CodecErrorKind::UnexpectedEnd, ""},
        {cat({{1, 0, 0, 0}, le64(2), {0xC3, 0x28}, le64(5)}), platform::CodecErrorKind::InvalidUtf8, ""},
        // A count of a million cells over two present ones.
        {cat({{0, 0, 0, 0}, le64(1), t, le64(1000000), {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}}),
         platform::CodecErrorKind::UnexpectedEnd, ""},
        {cat({{0, 0, 0, 0}, le64(1), t, le64(1), {1, 0}, {11, 0, 0, 0}}), platform::CodecErrorKind::InvalidVariant,
         "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {cat({{3, 0, 0, 0}, le64(1), t, le64(UINT64_MAX)}), platform::CodecErrorKind::UnexpectedEnd, ""},
    };
    for (const Case& c : cases) {
        auto decoded = decode_pending_sql_op(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, c.kind) << decoded.error().message;
        if (!c.message.empty()) {
            EXPECT_EQ(decoded.error().message, c.message);
        }
    }
}

TEST(PendingSqlOpCodecTest, EveryCutFailsAndTrailingBytesAreLeft) {
    const PendingSqlOp ops[] = {
        PendingSqlPut{"table", {{1, core::Value::int64(7)}, {2, core::Value::bytes({1, 2, 3})}}},
        PendingSqlExternalState{"ext", {9, 9, 9}, 4},
        PendingSqlTruncate{"t", 3},
    };
    for (const PendingSqlOp& op : ops) {
        const Bytes encoded = encode_pending_sql_op(op);
        for (std::size_t cut = 0; cut < encoded.size(); ++cut) {
            auto decoded = decode_pending_sql_op(std::span(encoded.data(), cut));
            ASSERT_FALSE(decoded) << cut;
            EXPECT_EQ(decoded.error().kind, platform::CodecErrorKind::UnexpectedEnd) << cut;
        }
        Bytes longer = encoded;
        longer.push_back(0xEE);
        platform::BinaryReader in(longer);
        auto decoded = decode_pending_sql_op(in);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, op);
        EXPECT_EQ(in.remaining(), 1u);
    }
}

}  // namespace
}  // namespace rerazuder::query
