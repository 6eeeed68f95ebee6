#include "core/src/schema/sparse_vector.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

// A declared count, then the entries actually present, then loose bytes.
std::vector<uint8_t> encoded(uint64_t count, std::vector<SparseEntry> entries, std::vector<uint8_t> tail = {}) {
    platform::BinaryWriter out;
    out.put_u64(count);
    for (const SparseEntry& e : entries) {
        out.put_u32(e.index);
        out.put_f32(e.weight);
    }
    out.put_raw(tail);
    return out.take();
}

TEST(SparseVector, DecodesExactlyItsEntries) {
    auto decoded = decode_sparse_vector(encoded(2, {{9, 1.5f}, {0x01020304, -0.25f}}));
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0].index, 9u);
    EXPECT_EQ((*decoded)[0].weight, 1.5f);
    EXPECT_EQ((*decoded)[1].index, 0x01020304u);
    EXPECT_EQ((*decoded)[1].weight, -0.25f);

    // The byte layout: count, then index and weight, all little-endian.
    EXPECT_EQ(encoded(1, {{0x0102, 1.0f}}),
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0, 0, 0, 0, 0x80, 0x3F}));
    EXPECT_TRUE(decode_sparse_vector(encoded(0, {}))->empty());
}

TEST(SparseVector, RefusesInputThatIsNotExactlyItsEntries) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        platform::CodecErrorKind kind;
        std::string message;
    };
    constexpr auto kShort = platform::CodecErrorKind::UnexpectedEnd;
    constexpr auto kTrailing = platform::CodecErrorKind::TrailingBytes;
    const Case cases[] = {
        {"empty", {}, kShort, "sparse vector too short for its count"},
        {"count cut short", {1, 0, 0, 0}, kShort, "sparse vector too short for its count"},
        {"entry cut short", encoded(1, {}, {1, 0, 0, 0, 0, 0, 0}), kShort, "sparse vector too short for its entries"},
        {"huge count", encoded(UINT64_MAX, {{1, 1.0f}}), kShort, "sparse vector too short for its entries"},
        {"one trailing byte", encoded(1, {{1, 1.0f}}, {0}), kTrailing, "sparse vector has 1 bytes after its 1 entries"},
        {"a whole undeclared entry", encoded(1, {{1, 1.0f}, {2, 2.0f}}), kTrailing,
         "sparse vector has 8 bytes after its 1 entries"},
        {"bytes after an empty vector", encoded(0, {}, {7, 7}), kTrailing,
         "sparse vector has 2 bytes after its 0 entries"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_sparse_vector(c.bytes);
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.what;
        EXPECT_EQ(decoded.error().message, c.message) << c.what;
    }
}

}  // namespace
}  // namespace rerazuder::core
