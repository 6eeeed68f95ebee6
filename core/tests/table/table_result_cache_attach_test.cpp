// The mount's result-cache steps in one call: the cache lands in the table
// with its worker and with the entries persisted for the table's current
// state, and a worker that cannot start leaves a working in-memory cache.

#include "core/src/table/table_internals.h"
#include "core/src/table/table_result_cache_attach.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/tests/cache/persisted_results.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

using testing::persistable_result;
using testing::ScratchDir;

DurableDir opened(const std::string& dir) {
    auto root = open_durable_root(dir);
    EXPECT_TRUE(root) << root.error().text();
    return root ? std::move(*root) : DurableDir{};
}

TEST(TableResultCacheAttachTest, MountedTableFindsItsPersistedResults) {
    ScratchDir scratch;
    scratch.mkdirs("tables/7");
    const std::string table_dir = scratch.at("tables/7");
    testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 42, 1, 1}, persistable_result(1));
    testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 41, 2, 1}, persistable_result(2));
    scratch.write("tables/7/_rcache/0000000000000003.bin.tmp", "interrupted");

    TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
    auto cache = attach_table_result_cache(table, opened(table_dir), std::nullopt, 7, 3, 42);
    ASSERT_EQ(table.mutable_services(table_internal).result_cache, cache);
    std::lock_guard lock(cache->mutex());
    EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::Attached);
    EXPECT_EQ(cache->directory(), table_dir + "/_rcache");
    EXPECT_EQ(cache->entries().keys_by_recency(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(scratch.names("tables/7/_rcache"), (std::vector<std::string>{"0000000000000001.bin"}));
}

TEST(TableResultCacheAttachTest, KeyedCacheSealsWhatItPersists) {
    ScratchDir scratch;
    scratch.mkdirs("tables/7");
    const std::string table_dir = scratch.at("tables/7");
    std::array<uint8_t, kKeySize> key_bytes{};
    key_bytes.fill(0x42);
    {
        TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
        auto cache = attach_table_result_cache(table, opened(table_dir), SecretKey(key_bytes), 7, 3, 42);
        std::lock_guard lock(cache->mutex());
        cache->insert(ResultIdentity{7, 3, 42, 5, 0}, persistable_result(5));
    }
    {
        TableEngine keyed = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
        auto reopened = attach_table_result_cache(keyed, opened(table_dir), SecretKey(key_bytes), 7, 3, 42);
        std::lock_guard lock(reopened->mutex());
        EXPECT_TRUE(reopened->entries().contains(5));
    }
    // Without the key the sealed entry does not open, and is dropped.
    TableEngine plain = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
    auto unkeyed = attach_table_result_cache(plain, opened(table_dir), std::nullopt, 7, 3, 42);
    std::lock_guard lock(unkeyed->mutex());
    EXPECT_FALSE(unkeyed->entries().contains(5));
    EXPECT_FALSE(scratch.has("tables/7/_rcache/0000000000000005.bin"));
}

TEST(TableResultCacheAttachTest, AWorkerThatCannotStartDoesNotFailTheTable) {
    ScratchDir scratch;
    scratch.write("tables/7/_rcache", "a file where the cache directory belongs");
    const std::string table_dir = scratch.at("tables/7");
    TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
    auto cache = attach_table_result_cache(table, opened(table_dir), std::nullopt, 7, 3, 42);
    ASSERT_EQ(table.mutable_services(table_internal).result_cache, cache);
    std::lock_guard lock(cache->mutex());
    EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::SpawnFailed);
    EXPECT_EQ(cache->counters().worker_spawn_failures, 1u);
    EXPECT_EQ(cache->counters().worker_unavailable, 1u);
    cache->insert(ResultIdentity{7, 3, 42, 1, 0}, persistable_result(1));
    EXPECT_NE(bounded_map_get(*cache, 1), nullptr);
    EXPECT_EQ(cache->counters().results_without_worker, 1u);
}

}  // namespace
}  // namespace rerazuder::core
