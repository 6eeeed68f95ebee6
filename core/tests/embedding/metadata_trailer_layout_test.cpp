#include <gtest/gtest.h>

#include <vector>

#include "core/src/embedding/embedding_metadata_list.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<uint8_t>;

// Three rows of which only the second carries metadata: the count 3, then
// 00, then 01 and the 217 bytes of the record, then 00.
TEST(MetadataTrailerLayoutTest, OnlyTheSecondOfThreeRowsPresent) {
    const GeneratedEmbeddingMetadata empty;
    const std::vector<const GeneratedEmbeddingMetadata*> rows = {nullptr, &empty, nullptr};
    const Bytes bytes = encode_embedding_metadata_list(rows);
    ASSERT_EQ(bytes.size(), 8u + 1 + 1 + 217 + 1);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes[8], 0);
    EXPECT_EQ(bytes[9], 1);
    Bytes record;
    platform::BinaryWriter out(217);
    empty.encode(out);
    record = out.take();
    EXPECT_EQ(Bytes(bytes.begin() + 10, bytes.begin() + 10 + 217), record);
    EXPECT_EQ(bytes.back(), 0);

    // A presence byte of 2 is refused, naming the byte.
    Bytes bad = bytes;
    bad[8] = 2;
    platform::BinaryReader in(bad);
    auto refused = decode_embedding_metadata_list(in);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "tag for enum is not valid, found 2");
}

}  // namespace
}  // namespace rerazuder::core
