// The queue between the query paths and the result-cache worker, driven
// from one thread: its limits, the replacement of a pending put, and the
// sequence and watermark checks that keep an overtaken write from landing.

#include "core/src/cache/result_cache_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace rerazuder::core {
namespace {

PersistPut put_of(uint64_t key, uint64_t size) {
    return PersistPut{std::make_shared<const CachedResult>(), ResultIdentity{1, 1, 1, key, 0}, size};
}

struct Counts {
    uint64_t accepted, replaced, rejected;
};

Counts counts_of(const ResultCacheWriter& writer) {
    const auto& c = writer.counters();
    return {c.accepted_puts.load(), c.replaced_puts.load(), c.rejected_puts.load()};
}

TEST(ResultCacheWriterTest, LimitsOnCountAndBytes) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> puts;  // key, size
        Counts expected;
    };
    // At most two pending operations and 100 pending bytes.
    const std::vector<Case> cases = {
        {"a third key finds the queue full", {{1, 10}, {2, 10}, {3, 10}}, {2, 0, 1}},
        {"a pending key may be replaced when full", {{1, 10}, {2, 10}, {2, 30}}, {3, 1, 0}},
        {"bytes past the limit are refused", {{1, 60}, {2, 41}}, {1, 0, 1}},
        {"exactly the byte limit is accepted", {{1, 60}, {2, 40}}, {2, 0, 0}},
        {"a replacement counts only its own bytes", {{1, 90}, {1, 100}}, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        ResultCacheWriter writer(2, 100);
        for (const auto& [key, size] : c.puts) writer.enqueue_put(put_of(key, size));
        const Counts got = counts_of(writer);
        EXPECT_EQ(got.accepted, c.expected.accepted) << c.name;
        EXPECT_EQ(got.replaced, c.expected.replaced) << c.name;
        EXPECT_EQ(got.rejected, c.expected.rejected) << c.name;
    }
}

TEST(ResultCacheWriterTest, ANewerPutOfTheKeyMakesTheTakenOneStale) {
    ResultCacheWriter writer;
    writer.enqueue_put(put_of(5, 10));
    auto first = writer.next_op();
    ASSERT_TRUE(first && first->put);
    EXPECT_EQ(first->put->identity.sequence, first->sequence);
    EXPECT_TRUE(writer.is_current(first->key, first->sequence, first->watermark));
    writer.enqueue_put(put_of(5, 20));
    EXPECT_FALSE(writer.is_current(first->key, first->sequence, first->watermark));
    auto second = writer.next_op();
    ASSERT_TRUE(second && second->put);
    EXPECT_GT(second->sequence, first->sequence);
    EXPECT_TRUE(writer.is_current(second->key, second->sequence, second->watermark));
}

TEST(ResultCacheWriterTest, InvalidateAllDropsThePendingAndOvertakesTheTaken) {
    ResultCacheWriter writer;
    writer.enqueue_put(put_of(1, 10));
    writer.enqueue_put(put_of(2, 10));
    auto taken = writer.next_op();
    ASSERT_TRUE(taken && taken->put);
    writer.invalidate_all();
    EXPECT_FALSE(writer.is_current(taken->key, taken->sequence, taken->watermark));
    writer.enqueue_put(put_of(3, 10));

    // The removal comes out before the put queued after it; the put queued
    // before it is gone.
    auto removal = writer.next_op();
    ASSERT_TRUE(removal);
    EXPECT_FALSE(removal->put);
    EXPECT_TRUE(writer.is_current(removal->key, removal->sequence, removal->watermark));
    auto after = writer.next_op();
    ASSERT_TRUE(after && after->put);
    EXPECT_EQ(after->key, 3u);
    EXPECT_TRUE(writer.is_current(after->key, after->sequence, after->watermark));
    writer.shutdown();
    EXPECT_FALSE(writer.next_op());
}

TEST(ResultCacheWriterTest, ShutdownDrainsBeforeEnding) {
    ResultCacheWriter writer;
    writer.enqueue_put(put_of(1, 10));
    writer.shutdown();
    auto op = writer.next_op();
    ASSERT_TRUE(op && op->put);
    EXPECT_EQ(op->key, 1u);
    EXPECT_FALSE(writer.next_op());
}

}  // namespace
}  // namespace rerazuder::core
