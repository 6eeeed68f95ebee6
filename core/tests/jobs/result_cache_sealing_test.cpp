// The result-cache worker's sealing step: an empty plain payload is a bare
// 56-byte record; sealing draws a fresh nonce each time, so the same entry
// sealed twice gives two records of equal length, 28 bytes longer.

#include <gtest/gtest.h>

#include "core/src/cache/result_cache_record.h"

namespace rerazuder::core {
namespace {

TEST(ResultCacheSealing, EmptyPlainRecordAndFreshNonces) {
    const ResultIdentity identity{1, 2, 3, 4, 5};
    EXPECT_EQ(encode_result_cache_record(identity, {}).size(), 56u);

    auto cipher = SealingCipher::create(std::vector<uint8_t>(32, 7));
    ASSERT_TRUE(cipher);
    const std::vector<uint8_t> payload = {1, 2, 3};
    auto first = seal_result_cache_payload(**cipher, payload);
    auto second = seal_result_cache_payload(**cipher, payload);
    ASSERT_TRUE(first && second);
    const auto a = encode_result_cache_record(identity, *first);
    const auto b = encode_result_cache_record(identity, *second);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.size(), encode_result_cache_record(identity, payload).size() + 28);
    EXPECT_EQ(*open_result_cache_record(a, identity, cipher->get()), payload);
}

}  // namespace
}  // namespace rerazuder::core
