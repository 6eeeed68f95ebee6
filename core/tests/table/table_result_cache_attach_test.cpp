// The mount's result-cache steps in one call: the cache lands in the table
// with its worker and with the entries persisted for the table's current
// state, and a worker that cannot start leaves a working in-memory cache.
// Each holds whether the worker starts at once or at the first store; a
// worker started at the first store makes no directory and no thread before
// it, and a directory it cannot make then leaves the in-memory cache.

#include "core/src/table/table_internals.h"
#include "core/src/table/table_result_cache_attach.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/src/durable_file/publish.h"
#include "core/tests/cache/persisted_results.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

using testing::persistable_result;
using testing::ScratchDir;

std::shared_ptr<const DurableDir> opened(const std::string& dir) {
    auto root = open_durable_root(dir);
    EXPECT_TRUE(root) << root.error().text();
    return std::make_shared<const DurableDir>(root ? std::move(*root) : DurableDir{});
}

class TableResultCacheAttachTest : public ::testing::TestWithParam<ResultCacheStart> {
protected:
    std::shared_ptr<ResultCache> attach(TableEngine& table, const std::string& table_dir,
                                        std::optional<SecretKey> key = std::nullopt) {
        return attach_table_result_cache(table, opened(table_dir), std::move(key), 7, 3, 42, GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Starts, TableResultCacheAttachTest,
                         ::testing::Values(ResultCacheStart::Now, ResultCacheStart::AtFirstStore),
                         [](const ::testing::TestParamInfo<ResultCacheStart>& info) {
                             return info.param == ResultCacheStart::Now ? std::string("Now")
                                                                        : std::string("AtFirstStore");
                         });

TEST_P(TableResultCacheAttachTest, MountedTableFindsItsPersistedResults) {
    ScratchDir scratch;
    scratch.mkdirs("tables/7");
    const std::string table_dir = scratch.at("tables/7");
    testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 42, 1, 1}, persistable_result(1));
    testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 41, 2, 1}, persistable_result(2));
    scratch.write("tables/7/_rcache/0000000000000003.bin.tmp", "interrupted");

    TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
    auto cache = attach(table, table_dir);
    ASSERT_EQ(table.mutable_services(table_internal).result_cache, cache);
    std::lock_guard lock(cache->mutex());
    EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::Attached);
    EXPECT_EQ(cache->directory(), table_dir + "/_rcache");
    EXPECT_EQ(cache->entries().keys_by_recency(), (std::vector<uint64_t>{1}));
    EXPECT_EQ(scratch.names("tables/7/_rcache"), (std::vector<std::string>{"0000000000000001.bin"}));
}

TEST_P(TableResultCacheAttachTest, KeyedCacheSealsWhatItPersists) {
    ScratchDir scratch;
    scratch.mkdirs("tables/7");
    const std::string table_dir = scratch.at("tables/7");
    std::array<uint8_t, kKeySize> key_bytes{};
    key_bytes.fill(0x42);
    {
        TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
        auto cache = attach(table, table_dir, SecretKey(key_bytes));
        std::lock_guard lock(cache->mutex());
        cache->insert(ResultIdentity{7, 3, 42, 5, 0}, persistable_result(5));
    }
    {
        TableEngine keyed = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
        auto reopened = attach(keyed, table_dir, SecretKey(key_bytes));
        std::lock_guard lock(reopened->mutex());
        EXPECT_TRUE(reopened->entries().contains(5));
    }
    // Without the key the sealed entry does not open, and is dropped.
    TableEngine plain = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
    auto unkeyed = attach(plain, table_dir);
    std::lock_guard lock(unkeyed->mutex());
    EXPECT_FALSE(unkeyed->entries().contains(5));
    EXPECT_FALSE(scratch.has("tables/7/_rcache/0000000000000005.bin"));
}

TEST_P(TableResultCacheAttachTest, AWorkerThatCannotStartDoesNotFailTheTable) {
    ScratchDir scratch;
    scratch.write("tables/7/_rcache", "a file where the cache directory belongs");
    const std::string table_dir = scratch.at("tables/7");
    TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
    auto cache = attach(table, table_dir);
    ASSERT_EQ(table.mutable_services(table_internal).result_cache, cache);
    std::lock_guard lock(cache->mutex());
    EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::SpawnFailed);
    EXPECT_EQ(cache->counters().worker_spawn_failures, 1u);
    EXPECT_EQ(cache->counters().worker_unavailable, 1u);
    cache->insert(ResultIdentity{7, 3, 42, 1, 0}, persistable_result(1));
    EXPECT_NE(bounded_map_get(*cache, 1), nullptr);
    EXPECT_EQ(cache->counters().results_without_worker, 1u);
}

// Until a result is large enough to persist, a table mounted without
// `_rcache` has neither the directory nor a worker; the first such result
// makes both, is on disk once the cache goes, and the next mount loads it.
TEST(TableResultCacheAttachAtFirstStoreTest, TheFirstPersistedResultMakesTheDirectoryAndTheWorker) {
    for (const bool directory_there : {false, true}) {
        SCOPED_TRACE(directory_there ? "an empty _rcache" : "no _rcache");
        ScratchDir scratch;
        scratch.mkdirs(directory_there ? "tables/7/_rcache" : "tables/7");
        const std::string table_dir = scratch.at("tables/7");
        {
            TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
            auto cache = attach_table_result_cache(table, opened(table_dir), std::nullopt, 7, 3, 42,
                                                   ResultCacheStart::AtFirstStore);
            EXPECT_EQ(cache->find(ResultIdentity{7, 3, 42, 9, 0}), nullptr) << "nothing persisted to load";
            std::lock_guard lock(cache->mutex());
            EXPECT_TRUE(cache->worker_pending());
            EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::NotStarted);
            EXPECT_EQ(cache->directory(), table_dir + "/_rcache");
            EXPECT_EQ(scratch.has("tables/7/_rcache"), directory_there);
            // Too small to persist: kept in memory, nothing started.
            cache->insert(ResultIdentity{7, 3, 42, 4, 0}, testing::rows_result(1, 4));
            EXPECT_NE(bounded_map_get(*cache, 4), nullptr);
            EXPECT_TRUE(cache->worker_pending());
            EXPECT_EQ(scratch.has("tables/7/_rcache"), directory_there);

            cache->insert(ResultIdentity{7, 3, 42, 5, 0}, persistable_result(5));
            EXPECT_FALSE(cache->worker_pending());
            EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::Attached);
            EXPECT_TRUE(scratch.has("tables/7/_rcache"));
            EXPECT_EQ(cache->counters().results_without_worker, 0u);
        }
        EXPECT_EQ(scratch.names("tables/7/_rcache"), (std::vector<std::string>{"0000000000000005.bin"}));
        TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
        auto reopened = attach_table_result_cache(table, opened(table_dir), std::nullopt, 7, 3, 42,
                                                  ResultCacheStart::AtFirstStore);
        std::lock_guard lock(reopened->mutex());
        EXPECT_TRUE(reopened->entries().contains(5));
        EXPECT_EQ(reopened->worker_state(), ResultCacheWorkerState::Attached) << "its directory lists an entry";
    }
}

// The directory cannot be made at the first store (a file took its name
// after the mount): the cache keeps the result in memory and counts the
// failed start as a mount's failed start was counted.
TEST(TableResultCacheAttachAtFirstStoreTest, ADirectoryThatCannotBeMadeAtTheFirstStoreLeavesTheCacheInMemory) {
    ScratchDir scratch;
    scratch.mkdirs("tables/7");
    const std::string table_dir = scratch.at("tables/7");
    TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
    auto cache = attach_table_result_cache(table, opened(table_dir), std::nullopt, 7, 3, 42,
                                           ResultCacheStart::AtFirstStore);
    scratch.write("tables/7/_rcache", "a file where the cache directory belongs");
    std::lock_guard lock(cache->mutex());
    cache->insert(ResultIdentity{7, 3, 42, 1, 0}, persistable_result(1));
    EXPECT_NE(bounded_map_get(*cache, 1), nullptr);
    EXPECT_FALSE(cache->worker_pending());
    EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::SpawnFailed);
    EXPECT_EQ(cache->counters().worker_spawn_failures, 1u);
    EXPECT_EQ(cache->counters().worker_unavailable, 1u);
    EXPECT_EQ(cache->counters().results_without_worker, 1u);
    cache->insert(ResultIdentity{7, 3, 42, 2, 0}, persistable_result(2));
    EXPECT_EQ(cache->counters().worker_spawn_failures, 1u) << "the start is tried once";
    EXPECT_EQ(cache->counters().results_without_worker, 2u);
    EXPECT_EQ(scratch.read("tables/7/_rcache"), "a file where the cache directory belongs");
}

// A keyed cache whose worker starts at the first store seals with a cipher
// of its own: the entry it wrote opens only with the key.
TEST(TableResultCacheAttachAtFirstStoreTest, APendingWorkerSealsWithTheTablesKey) {
    ScratchDir scratch;
    scratch.mkdirs("tables/7");
    const std::string table_dir = scratch.at("tables/7");
    std::array<uint8_t, kKeySize> key_bytes{};
    key_bytes.fill(0x17);
    {
        TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
        auto cache = attach_table_result_cache(table, opened(table_dir), SecretKey(key_bytes), 7, 3, 42,
                                               ResultCacheStart::AtFirstStore);
        std::lock_guard lock(cache->mutex());
        cache->insert(ResultIdentity{7, 3, 42, 5, 0}, persistable_result(5));
    }
    const std::string file = scratch.read("tables/7/_rcache/0000000000000005.bin");
    const std::vector<uint8_t> plain_record = testing::record_of(ResultIdentity{7, 3, 42, 5, 0}, persistable_result(5));
    EXPECT_NE(file, std::string(plain_record.begin(), plain_record.end())) << "the entry is sealed";
    TableEngine keyed = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
    auto reopened = attach_table_result_cache(keyed, opened(table_dir), SecretKey(key_bytes), 7, 3, 42,
                                              ResultCacheStart::AtFirstStore);
    std::lock_guard lock(reopened->mutex());
    EXPECT_TRUE(reopened->entries().contains(5));
}

// The mount lists `_rcache` through the handle it opened for the cache;
// the cache's later listings still see the whole directory: invalidation
// removes every entry, including one another process left.
TEST(TableResultCacheAttachAtFirstStoreTest, ListingsAfterTheMountsSeeTheWholeDirectory) {
    ScratchDir scratch;
    scratch.mkdirs("tables/7");
    const std::string table_dir = scratch.at("tables/7");
    for (const uint64_t key : {1, 2}) {
        testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 42, key, 1},
                                  persistable_result(static_cast<int64_t>(key)));
    }
    {
        TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
        auto cache = attach_table_result_cache(table, opened(table_dir), std::nullopt, 7, 3, 42,
                                               ResultCacheStart::AtFirstStore);
        {
            std::lock_guard lock(cache->mutex());
            EXPECT_EQ(cache->entries().keys_by_recency(), (std::vector<uint64_t>{1, 2}));
            EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::Attached);
        }
        testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 42, 3, 1},
                                  persistable_result(3));
        cache->invalidate_all();
    }  // dropping the cache finishes what its worker was given
    EXPECT_EQ(scratch.names("tables/7/_rcache"), std::vector<std::string>{});
}

// The mount takes `_rcache` as the open's sweep opened and listed it: the
// entry the listing named for the table's state loads, the rejected one is
// removed, the sweep's temporary is gone, and the cache's later listings
// through the handle the sweep read to its end still see the whole
// directory.
TEST(TableResultCacheAttachAtFirstStoreTest, TakesTheDirectoryAsTheSweepLeftIt) {
    ScratchDir scratch;
    scratch.mkdirs("tables/7");
    const std::string table_dir = scratch.at("tables/7");
    testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 42, 1, 1}, persistable_result(1));
    testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 41, 2, 1}, persistable_result(2));
    scratch.write("tables/7/_rcache/.x.tmp-7-00000000000000aa", "partial");
    const DurableDir root = scratch.root();
    SweptDirs swept(root.path, {std::string(kResultCacheDirName)});
    ASSERT_EQ(remove_stale_publish_temporaries_in_tree(root, "", {}, &swept).value(), 1u);
    std::optional<SweptDir> cache_dir = swept.take(root, "tables/7/_rcache");
    ASSERT_TRUE(cache_dir);
    {
        TableEngine table = testing::detached_table(table_dir, 7, "t", testing::two_int_schema());
        auto cache = attach_table_result_cache(table, opened(table_dir), std::nullopt, 7, 3, 42,
                                               ResultCacheStart::AtFirstStore, std::move(cache_dir));
        {
            std::lock_guard lock(cache->mutex());
            EXPECT_EQ(cache->entries().keys_by_recency(), (std::vector<uint64_t>{1}));
            EXPECT_EQ(cache->worker_state(), ResultCacheWorkerState::Attached);
        }
        EXPECT_EQ(scratch.names("tables/7/_rcache"), (std::vector<std::string>{"0000000000000001.bin"}));
        testing::write_entry_file(scratch, "tables/7/_rcache", ResultIdentity{7, 3, 42, 3, 1},
                                  persistable_result(3));
        cache->invalidate_all();
    }  // dropping the cache finishes what its worker was given
    EXPECT_EQ(scratch.names("tables/7/_rcache"), std::vector<std::string>{});
}

}  // namespace
}  // namespace rerazuder::core
