#include <gtest/gtest.h>

#include "core/src/cache/page_cache/decoded_page_cache.h"
#include "core/src/cache/page_cache/raw_page_cache.h"

namespace rerazuder::core {
namespace {

std::shared_ptr<MemoryGovernor> governor_of(uint64_t budget) {
    return *MemoryGovernor::create(MemoryGovernorConfig::for_budget(budget));
}

PageKey key(uint8_t n) { return page_key(1, 1, 1, n); }

PageBytes bytes_of(std::size_t n) { return std::make_shared<const std::vector<uint8_t>>(n, uint8_t{7}); }

// Keys that all land in one shard of the cache.
std::vector<PageKey> keys_in_shard(std::size_t shard, std::size_t count) {
    std::vector<PageKey> keys;
    for (uint64_t page = 0; keys.size() < count; ++page) {
        const PageKey k = page_key(1, 1, 1, page);
        if (page_key_shard(k) == shard) keys.push_back(k);
    }
    return keys;
}

TEST(PageCacheGovernor, ShardBytesAreChargedAndGivenBackWhenTheCacheGoes) {
    auto governor = governor_of(1 << 20);
    {
        auto raw = RawPageCache::create(governor);
        auto decoded = DecodedPageCache::create(governor);
        for (uint8_t k = 0; k < 40; ++k) {
            auto& slot = raw->slot_for(key(k));
            std::lock_guard lock(slot.mutex);
            slot.shard.insert(key(k), bytes_of(100 + k));
        }
        auto& slot = decoded->slot_for(key(0));
        {
            std::lock_guard lock(slot.mutex);
            slot.shard.insert(key(0), std::make_shared<const NativeColumn>(NativeInt64{{1, 2}, {3}}));
        }
        EXPECT_EQ(governor->class_used(MemoryClass::PageCache), raw->used_bytes());
        EXPECT_EQ(raw->used_bytes(), 40 * 100 + 39 * 40 / 2);
        EXPECT_EQ(governor->class_used(MemoryClass::DecodedCache), 17u);
        EXPECT_EQ(governor->consumer_resident_bytes(), raw->used_bytes() + 17);
    }
    EXPECT_EQ(governor->global_used(), 0u);
    EXPECT_EQ(governor->consumer_resident_bytes(), 0u);
}

TEST(PageCacheGovernor, RefusalShrinksTheShardToWhatItHoldsReserved) {
    // Page-cache limit: 8000 - 8000 / 8 = 7000 bytes.
    auto governor = governor_of(8000);
    auto raw = RawPageCache::create(governor);
    const auto keys = keys_in_shard(5, 3);
    auto& slot = raw->slots()[5];
    std::lock_guard lock(slot.mutex);
    slot.shard.insert(keys[0], bytes_of(3000));
    slot.shard.insert(keys[1], bytes_of(3000));
    slot.shard.insert(keys[2], bytes_of(3000));  // 9000 is refused
    EXPECT_EQ(slot.shard.keys.size(), 2u);
    EXPECT_EQ(slot.shard.used_bytes, 6000u);
    EXPECT_EQ(slot.shard.reservation->bytes(), 6000u);
    EXPECT_EQ(governor->class_used(MemoryClass::PageCache), 6000u);

    // A page larger than all the room left evicts itself, and the surplus
    // the older pages held is released.
    slot.shard.insert(keys[0], bytes_of(7500));
    EXPECT_LE(slot.shard.used_bytes, 6000u);
    EXPECT_EQ(slot.shard.reservation->bytes(), slot.shard.used_bytes);
    EXPECT_EQ(governor->class_used(MemoryClass::PageCache), slot.shard.used_bytes);
}

TEST(PageCacheGovernor, CachesStartAndStayEmptyUnderFullPressure) {
    auto governor = governor_of(8000);
    ASSERT_TRUE(governor->reserve(MemoryClass::QueryExecution, 7000));
    // Nothing is left below the floor: every further page-cache byte is refused.
    ASSERT_FALSE(governor->reserve(MemoryClass::PageCache, 1));
    auto raw = RawPageCache::create(governor);
    auto& slot = raw->slot_for(key(1));
    std::lock_guard lock(slot.mutex);
    slot.shard.insert(key(1), bytes_of(10));
    EXPECT_TRUE(slot.shard.keys.empty());
    EXPECT_EQ(slot.shard.used_bytes, 0u);
    EXPECT_EQ(governor->class_used(MemoryClass::PageCache), 0u);
}

TEST(PageCacheGovernor, InsertIfRoomKeepsWhatTheGovernorGrantsAndNothingElse) {
    // Decoded-cache limit: 8000 - 8000 / 8 = 7000 bytes.
    auto governor = governor_of(8000);
    auto decoded = DecodedPageCache::create(governor);
    const auto keys = keys_in_shard(5, 3);
    auto& slot = decoded->slots()[5];
    std::lock_guard lock(slot.mutex);
    DecodedCacheShard& shard = slot.shard;
    // 8 bytes a value, no validity bytes.
    auto column_of = [](std::size_t values) {
        return std::make_shared<const NativeColumn>(NativeInt64{std::vector<int64_t>(values, 5), {}});
    };
    struct Case {
        const char* name;
        PageKey key;
        std::size_t values;
        bool kept;
        uint64_t used_after;
    };
    const Case cases[] = {
        {"room", keys[0], 375, true, 3000},
        {"room again", keys[1], 375, true, 6000},
        {"9000 bytes are refused", keys[2], 375, false, 6000},
        {"a held key keeps its page", keys[0], 10, false, 6000},
        {"a page within the grant", keys[2], 100, true, 6800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shard.insert_if_room(c.key, column_of(c.values)), c.kept);
        EXPECT_EQ(shard.used_bytes, c.used_after);
        EXPECT_EQ(shard.reservation->bytes(), shard.used_bytes);
        EXPECT_EQ(governor->class_used(MemoryClass::DecodedCache), shard.used_bytes);
    }
    EXPECT_EQ(shard.keys.size(), 3u);
    EXPECT_EQ(shard.get(keys[0])->rows(), 375u);
}

TEST(PageCacheGovernor, ShrinkFreesAtLeastTheRequestAndReleasesIt) {
    auto governor = governor_of(1 << 20);
    auto decoded = DecodedPageCache::create(governor);
    for (uint8_t k = 0; k < 64; ++k) {
        auto& slot = decoded->slot_for(key(k));
        std::lock_guard lock(slot.mutex);
        slot.shard.insert(key(k), std::make_shared<const NativeColumn>(NativeInt64{std::vector<int64_t>(10), {}}));
    }
    ASSERT_EQ(decoded->used_bytes(), 64 * 80u);
    EXPECT_EQ(governor->class_used(MemoryClass::DecodedCache), 64 * 80u);
    const uint64_t got = decoded->reclaim(1000);
    EXPECT_GE(got, 1000u);
    EXPECT_EQ(decoded->used_bytes(), 64 * 80u - got);
    EXPECT_EQ(governor->class_used(MemoryClass::DecodedCache), decoded->used_bytes());
    EXPECT_EQ(decoded->shrink(1u << 30), 64 * 80u - got);
    EXPECT_EQ(governor->class_used(MemoryClass::DecodedCache), 0u);
}

}  // namespace
}  // namespace rerazuder::core
