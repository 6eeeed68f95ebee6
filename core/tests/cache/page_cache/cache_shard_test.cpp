#include <gtest/gtest.h>

#include "core/src/cache/page_cache/decoded_page_cache.h"
#include "core/src/cache/page_cache/raw_page_cache.h"

namespace rerazuder::core {
namespace {

PageKey key(uint8_t n) { return page_key(1, 1, 1, n); }

PageBytes bytes_of(std::size_t n) { return std::make_shared<const std::vector<uint8_t>>(n, uint8_t{7}); }

SharedColumn int_column(std::size_t rows) {
    return std::make_shared<const NativeColumn>(NativeInt64{std::vector<int64_t>(rows, 1), {}});
}

TEST(PageCacheShard, ClockSparesReferencedPagesForTwoTurns) {
    PageCacheShard shard;
    for (uint8_t k : {0, 1, 2}) shard.insert(key(k), bytes_of(10));
    for (int i = 0; i < 4; ++i) {
        for (uint8_t k : {0, 1, 2}) ASSERT_TRUE(shard.get(key(k)));
    }
    ASSERT_TRUE(shard.evict_one());
    // Every count was 3: two turns lower them to 1, and step 2n takes the
    // first key anyway.
    EXPECT_FALSE(shard.entries.contains(key(0)));
    EXPECT_EQ(shard.entries.at(key(1)).reference, 1);
    EXPECT_EQ(shard.entries.at(key(2)).reference, 1);
    EXPECT_EQ(shard.keys, (std::vector<PageKey>{key(2), key(1)}));
    EXPECT_EQ(shard.used_bytes, 20u);
    EXPECT_EQ(shard.hits, 12u);
}

TEST(PageCacheShard, GetProtectsAnEntryAndPeekDoesNot) {
    struct Case {
        bool get_second;
        uint8_t survivor;
    };
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.get_second);
        PageCacheShard shard;
        shard.insert(key(0), bytes_of(1));
        shard.insert(key(1), bytes_of(1));
        shard.get(key(0));
        if (c.get_second) {
            shard.get(key(1));
        } else {
            shard.peek(key(1));
        }
        ASSERT_TRUE(shard.evict_one());
        EXPECT_EQ(shard.keys, std::vector<PageKey>{key(c.survivor)});
    }
}

TEST(PageCacheShard, ReplacingKeepsOneKeyAndExactBytes) {
    PageCacheShard shard;
    shard.insert(key(0), bytes_of(100));
    shard.insert(key(0), bytes_of(40));
    EXPECT_EQ(shard.keys.size(), 1u);
    EXPECT_EQ(shard.used_bytes, 40u);
    EXPECT_EQ(shard.get(key(0))->size(), 40u);
    EXPECT_FALSE(shard.get(key(1)));
    EXPECT_EQ(shard.misses, 1u);
}

TEST(PageCacheShard, InsertionPastCapacityEvicts) {
    PageCacheShard shard;
    const std::size_t third = kPageCacheShardCapacity / 3 + 1;
    for (uint8_t k : {0, 1, 2}) shard.insert(key(k), bytes_of(third));
    EXPECT_EQ(shard.keys.size(), 2u);
    EXPECT_FALSE(shard.entries.contains(key(0)));
    EXPECT_EQ(shard.used_bytes, 2 * third);
    while (shard.evict_one()) {
    }
    EXPECT_EQ(shard.used_bytes, 0u);
    EXPECT_FALSE(shard.evict_one());
}

TEST(DecodedCacheShard, EvictsTheFirstKeyWhoseSlotTheLastTakes) {
    DecodedCacheShard shard;
    for (uint8_t k : {0, 1, 2, 3}) shard.insert(key(k), int_column(1));
    EXPECT_EQ(shard.used_bytes, 4 * 8u);
    std::vector<PageKey> order;
    while (!shard.keys.empty()) {
        const PageKey first = shard.keys.front();
        ASSERT_TRUE(shard.evict_one());
        EXPECT_FALSE(shard.entries.contains(first));
        order.push_back(first);
    }
    EXPECT_EQ(order, (std::vector<PageKey>{key(0), key(3), key(2), key(1)}));
    EXPECT_EQ(shard.used_bytes, 0u);
    EXPECT_FALSE(shard.evict_one());
}

TEST(CacheShards, InsertIfRoomNeverEvicts) {
    // Three such pages pass the capacity, two do not.
    const std::size_t third = (kPageCacheShardCapacity / 3 / 8 + 1) * 8;
    auto check = [&](auto& shard, auto page_of) {
        EXPECT_TRUE(shard.insert_if_room(key(0), page_of(third)));
        EXPECT_TRUE(shard.insert_if_room(key(1), page_of(third)));
        EXPECT_FALSE(shard.insert_if_room(key(2), page_of(third)));
        // A held key keeps its page.
        EXPECT_FALSE(shard.insert_if_room(key(0), page_of(8)));
        EXPECT_EQ(shard.keys, (std::vector<PageKey>{key(0), key(1)}));
        EXPECT_EQ(shard.used_bytes, 2 * third);
        EXPECT_FALSE(shard.get(key(2)));
        // insert() takes the same page by evicting one.
        shard.insert(key(2), page_of(third));
        EXPECT_EQ(shard.keys.size(), 2u);
        EXPECT_TRUE(shard.get(key(2)));
    };
    {
        SCOPED_TRACE("raw");
        PageCacheShard shard;
        check(shard, bytes_of);
    }
    {
        SCOPED_TRACE("decoded");
        DecodedCacheShard shard;
        check(shard, [](std::size_t bytes) { return int_column(bytes / 8); });
    }
}

TEST(DecodedCacheShard, ReplacingAdjustsBytesByTheDifference) {
    DecodedCacheShard shard;
    shard.insert(key(0), int_column(10));
    shard.insert(key(0), int_column(3));
    EXPECT_EQ(shard.keys.size(), 1u);
    EXPECT_EQ(shard.used_bytes, 24u);
    EXPECT_EQ(shard.get(key(0))->rows(), 3u);
}

TEST(DecodedPageSize, CountsValuesOffsetsAndValidity) {
    struct Case {
        const char* name;
        NativeColumn column;
        uint64_t size;
    };
    const Case cases[] = {
        {"int64", NativeColumn(NativeInt64{{1, 2, 3}, {0x07}}), 8 * 3 + 1},
        {"float64", NativeColumn(NativeFloat64{{1.0, 2.0}, {0x03}}), 8 * 2 + 1},
        {"bool", NativeColumn(NativeBool{{1, 0, 1}, {0x05}}), 3 + 1},
        {"bytes", NativeColumn(NativeBytes{{0, 2, 5}, {'a', 'b', 'c', 'd', 'e'}, {0x03}}), 4 * 3 + 5 + 1},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded_page_size(c.column), c.size) << c.name;
}

}  // namespace
}  // namespace rerazuder::core
