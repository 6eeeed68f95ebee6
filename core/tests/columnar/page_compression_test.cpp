#include "core/src/columnar/page_compression.h"

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(PageCompression, Limits) {
    EXPECT_EQ(page_limit(TypeId(TypeKind::Int64), 1000, 1), 8129u);
    EXPECT_EQ(page_limit(TypeId::embedding(4), 10, 1), 326u);
    EXPECT_EQ(page_limit(TypeId(TypeKind::Bytes), 3, 1), kMaxPagePayload);
    EXPECT_EQ(page_limit(TypeId(TypeKind::Int64), 1000, 2), kMaxPagePayload);
    EXPECT_EQ(page_limit(TypeId(TypeKind::Bool), 1000, 3), 4 + 125 + 8000u);
    EXPECT_EQ(page_limit(TypeId::embedding(0xFFFFFFFF), UINT64_MAX, 1), kMaxPagePayload);
}

TEST(PageCompression, ZstdOutputIsBoundedByTheLimit) {
    const std::vector<uint8_t> exact(8129, 3);
    auto body = compress_zstd_page(exact);
    ASSERT_TRUE(body);
    EXPECT_EQ(decompress_zstd_page(*body, 8129)->size(), 8129u);

    auto over = compress_zstd_page(std::vector<uint8_t>(8130, 3));
    auto refused = decompress_zstd_page(*over, 8129);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "zstd output 8130 exceeds page limit 8129");

    auto cut = decompress_zstd_page(std::span(*body).first(body->size() - 1), 8129);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().text().starts_with("zstd decompress: "));
}

TEST(PageCompression, Lz4DeclaredSizeIsCheckedFirst) {
    struct Case {
        std::vector<uint8_t> body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{0x80, 0x1D, 0x2C, 0x04, 0x00}, "lz4 declared size 70000000 exceeds page limit 67108864"},
        {{1, 0, 0}, "lz4 page truncated"},
        {{5, 0, 0, 0}, "lz4 decompress: "},
        // A match with offset 0.
        {{8, 0, 0, 0, 0x14, 'a', 0, 0}, "lz4 decompress: "},
    };
    for (const Case& c : cases) {
        auto r = decompress_lz4_page(c.body, kMaxPagePayload);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with(c.text)) << r.error().text();
    }
    // Literal-only block "abc".
    const std::vector<uint8_t> ok{3, 0, 0, 0, 0x30, 'a', 'b', 'c'};
    EXPECT_EQ(*decompress_lz4_page(ok, 100), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace rerazuder::core
