#include "core/src/cache/page_cache/page_key.h"

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

TEST(PageKey, EveryPartOfThePageTellsKeysApart) {
    const platform::uint128 run = (platform::uint128{5} << 64) | 9;
    const PageKey base = page_key(3, run, 1, 0);
    EXPECT_EQ(page_key(3, run, 1, 0), base);
    struct Case {
        const char* name;
        PageKey key;
    };
    const Case cases[] = {
        {"table", page_key(4, run, 1, 0)},
        {"run id high half", page_key(3, (platform::uint128{6} << 64) | 9, 1, 0)},
        {"run id low half", page_key(3, (platform::uint128{5} << 64) | 8, 1, 0)},
        {"column", page_key(3, run, 2, 0)},
        {"page", page_key(3, run, 1, 1)},
        // The fields are not interchangeable: a page number is not a column.
        {"swapped column and page", page_key(3, run, 0, 1)},
    };
    for (const Case& c : cases) EXPECT_NE(c.key, base) << c.name;
}

TEST(PageKey, ShardIsTheLittleEndianHeadModuloSixteen) {
    PageKey key{};
    key[0] = 0x13;  // 0x13 % 16 = 3; the higher bytes are multiples of 256
    key[1] = 0xFF;
    key[3] = 0x80;
    EXPECT_EQ(page_key_shard(key), 3u);
}

}  // namespace
}  // namespace rerazuder::core
