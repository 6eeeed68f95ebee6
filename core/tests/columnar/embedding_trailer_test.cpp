
#include <gtest/gtest.h>

#include "core/src/columnar/page_codec.h"

namespace rerazuder::core {
namespace {

GeneratedEmbeddingMetadata meta() {
    GeneratedEmbeddingMetadata m;
    m.model_id = "m";
    return m;
}

std::vector<uint8_t> trailer_for(const std::vector<Value>& rows) { return **encode_embedding_trailer(rows); }

TEST(EmbeddingTrailer, OnlyPagesWithMetadataCarryOne) {
    const std::vector<Value> plain{Value::embedding({1}), Value::embedding({2}), Value::embedding({3})};
    auto page = encode_page(TypeId::embedding(1), plain, kCodecHintNone);
    EXPECT_EQ(page->size(), 1 + 4 + 1 + 3 * 4u);
    EXPECT_FALSE(*encode_embedding_trailer(plain));

    std::vector<Value> mixed = plain;
    mixed[1] = Value::generated_embedding(GeneratedEmbeddingValue{{2}, meta()});
    std::vector<Value> decoded = plain;
    ASSERT_TRUE(apply_embedding_trailer(decoded, trailer_for(mixed)));
    EXPECT_EQ(decoded, mixed);
}

TEST(EmbeddingTrailer, Refusals) {
    const std::vector<Value> one_generated{Value::generated_embedding(GeneratedEmbeddingValue{{2}, meta()})};
    const std::vector<uint8_t> good = trailer_for(one_generated);
    std::vector<uint8_t> long_field = good;
    long_field[7] = static_cast<uint8_t>(long_field[7] - 1);
    std::vector<uint8_t> extra = good;
    extra.push_back(0);
    extra[7] = static_cast<uint8_t>(extra[7] + 1);
    struct Case {
        std::vector<uint8_t> trailer;
        std::vector<Value> rows;
        std::string text;
    };
    const std::vector<Case> cases = {
        {long_field, {Value::embedding({2})}, "generated embedding metadata trailer length mismatch"},
        {{'G', 'E', 'M', '1', 0, 0, 0}, {Value::embedding({2})}, "invalid generated embedding metadata trailer"},
        {good, {Value::embedding({2}), Value::embedding({2})}, "generated embedding metadata row count mismatch"},
        {good, {Value::null()}, "generated embedding metadata targets a null row"},
        {extra, {Value::embedding({2})}, "embedding metadata decode: Slice had bytes remaining after deserialization"},
    };
    for (const Case& c : cases) {
        std::vector<Value> rows = c.rows;
        auto r = apply_embedding_trailer(rows, c.trailer);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
    }
}

}  // namespace
}  // namespace rerazuder::core
