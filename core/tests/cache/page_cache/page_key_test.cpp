#include "core/src/cache/page_cache/page_key.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "platform/include/hashing.h"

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

TEST(PageKey, IsTheDigestOfTheBigEndianFields) {
    const platform::uint128 run = (platform::uint128{0x1112131415161718} << 64) | 0x2122232425262728;
    const std::array<uint8_t, 34> message = {
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // table id
        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // run id, high half
        0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // run id, low half
        0x31, 0x32,                                      // column id
        0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,  // page sequence
    };
    EXPECT_EQ(page_key(0x0102030405060708, run, 0x3132, 0x4142434445464748), platform::sha256(message));
}

// Keys made again, after many others took the slots they were kept in and
// in another order, are still each page's own digest.
TEST(PageKey, KeysMadeAgainAreEachPagesOwnDigest) {
    struct Page {
        uint64_t table;
        platform::uint128 run;
        uint16_t column;
        uint64_t page;
    };
    std::vector<Page> pages;
    for (uint64_t table = 1; table <= 3; ++table) {
        for (uint64_t run = 0; run < 4; ++run) {
            for (uint16_t column = 0; column < 6; ++column) {
                for (uint64_t page = 0; page < 20; ++page) {
                    pages.push_back({table, (platform::uint128{run} << 64) | (run * 7), column, page});
                }
            }
        }
    }
    auto digest = [](const Page& p) {
        std::array<uint8_t, 34> message;
        platform::store_be<uint64_t>(message, 0, p.table);
        platform::store_be<platform::uint128>(message, 8, p.run);
        platform::store_be<uint16_t>(message, 24, p.column);
        platform::store_be<uint64_t>(message, 26, p.page);
        return platform::sha256(message);
    };
    for (const Page& p : pages) ASSERT_EQ(page_key(p.table, p.run, p.column, p.page), digest(p));
    for (std::size_t i = pages.size(); i-- > 0;) {
        const Page& p = pages[(i * 37) % pages.size()];
        ASSERT_EQ(page_key(p.table, p.run, p.column, p.page), digest(p)) << i;
    }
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
