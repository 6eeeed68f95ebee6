// The table's result cache with its directory and worker: construction
// states, results persisted by the worker and loaded back at the next
// mount, the entries a load rejects and deletes, the directory items it
// tidies or leaves, and invalidation in memory and on disk.

#include "core/src/cache/result_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/tests/cache/persisted_results.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using testing::persistable_result;
using testing::rows_result;
using testing::ScratchDir;
using Bytes = std::vector<uint8_t>;

constexpr ResultEntryContext kContext{7, 3, 42};

ResultIdentity identity_of(uint64_t key, const ResultEntryContext& context = kContext) {
    return ResultIdentity{context.table_id, context.schema_id, context.visible_epoch, key, 1};
}

SecretKey key_of(uint8_t fill) {
    std::array<uint8_t, kKeySize> bytes{};
    bytes.fill(fill);
    return SecretKey(bytes);
}

std::unique_ptr<SealingCipher> cipher_of(uint8_t fill) {
    const SecretKey key = key_of(fill);
    auto cipher = SealingCipher::create(key.view());
    EXPECT_TRUE(cipher);
    return std::move(*cipher);
}

std::optional<SecretKey> optional_key(std::optional<uint8_t> fill) {
    if (!fill) return std::nullopt;
    return key_of(*fill);
}

// The directory at `dir` as its parent's handle and its name.
struct CacheDir {
    DurableDir parent;
    std::string name;
};
CacheDir cache_dir(const std::string& dir) {
    const std::size_t slash = dir.rfind('/');
    auto parent = open_durable_root(dir.substr(0, slash));
    EXPECT_TRUE(parent) << parent.error().text();
    return CacheDir{parent ? std::move(*parent) : DurableDir{}, dir.substr(slash + 1)};
}

// A cache over `dir`, its worker attached when `with_worker`, loaded for
// `context`.
std::shared_ptr<ResultCache> mounted_cache(const std::string& dir, std::optional<uint8_t> key_fill,
                                           bool with_worker = true, const ResultEntryContext& context = kContext,
                                           uint64_t budget = kResultCacheByteBudget) {
    const CacheDir at = cache_dir(dir);
    auto cache = std::make_shared<ResultCache>(budget);
    cache->with_dir(at.parent, at.name).with_key(optional_key(key_fill));
    std::lock_guard lock(cache->mutex());
    if (with_worker) {
        auto worker = ResultCache::spawn_worker(at.parent, at.name, optional_key(key_fill));
        EXPECT_TRUE(worker) << worker.error().message();
        if (worker) cache->attach_worker(std::move(*worker));
    }
    cache->load_persisted(context);
    return cache;
}

int64_t seed_of(const std::shared_ptr<const CachedResult>& result) {
    return std::get<std::vector<Row>>(result->data).front().columns.at(1).as_int64();
}

bool has_entry_files(const ScratchDir& scratch, const std::string& rel) {
    for (const std::string& name : scratch.names(rel)) {
        if (name.ends_with(".bin")) return true;
    }
    return false;
}

TEST(ResultCacheTest, ConstructionStates) {
    ScratchDir scratch;
    ResultCache cache;
    EXPECT_EQ(cache.worker_state(), ResultCacheWorkerState::NoDirectory);
    EXPECT_EQ(cache.entries().byte_budget(), kResultCacheByteBudget);
    const DurableDir root = scratch.root();
    cache.with_dir(root, "a/b/_rcache");
    EXPECT_EQ(cache.worker_state(), ResultCacheWorkerState::NotStarted);
    EXPECT_TRUE(scratch.has("a/b/_rcache"));

    mark_cache_worker_unavailable(cache);
    cache.with_dir(root, "other");
    EXPECT_EQ(cache.worker_state(), ResultCacheWorkerState::SpawnFailed);
    EXPECT_EQ(cache.directory(), scratch.at("other"));

    auto worker = ResultCache::spawn_worker(root, "other", std::nullopt);
    ASSERT_TRUE(worker);
    cache.attach_worker(std::move(*worker));
    auto second = ResultCache::spawn_worker(root, "other", std::nullopt);
    ASSERT_TRUE(second);
    cache.attach_worker(std::move(*second));  // the first is stopped and joined
    cache.with_dir(root, "other");
    EXPECT_EQ(cache.worker_state(), ResultCacheWorkerState::Attached);
    EXPECT_EQ(cache.counters().worker_spawn_failures, 1u);
    EXPECT_EQ(cache.counters().worker_unavailable, 1u);
}

TEST(ResultCacheTest, PersistedResultsLoadBackAtTheNextMount) {
    for (const std::optional<uint8_t> key_fill : {std::optional<uint8_t>(), std::optional<uint8_t>(0x5A)}) {
        SCOPED_TRACE(key_fill ? "keyed" : "plain");
        ScratchDir scratch;
        const std::string dir = scratch.at("_rcache");
        {
            auto cache = mounted_cache(dir, key_fill);
            std::lock_guard lock(cache->mutex());
            cache->insert(identity_of(1), persistable_result(11));
            cache->insert(identity_of(2), rows_result(10, 22));  // 400 bytes: kept in memory only
            const std::vector<CachedColumn> columns = {
                {4, NativeColumn(NativeInt64{std::vector<int64_t>(600, 5), {}})}};
            cache->insert(identity_of(3), CachedResult{{4}, {}, columns});
        }  // dropping the cache writes what is queued and joins the worker
        EXPECT_EQ(scratch.names("_rcache"),
                  (std::vector<std::string>{"0000000000000001.bin", "0000000000000003.bin"}));
        if (key_fill) {
            const std::string file = scratch.read("_rcache/0000000000000001.bin");
            const Bytes plain = encode_result_cache_entry(persistable_result(11));
            EXPECT_EQ(file.find(std::string(plain.begin(), plain.begin() + 60)), std::string::npos);
        }

        auto reopened = mounted_cache(dir, key_fill);
        std::lock_guard lock(reopened->mutex());
        EXPECT_EQ(reopened->entries().keys_by_recency(), (std::vector<uint64_t>{1, 3}));
        auto first = bounded_map_get(*reopened, 1);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(encode_result_cache_entry(*first), encode_result_cache_entry(persistable_result(11)));
        auto third = bounded_map_get(*reopened, 3);
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(third->condition_cols, (std::vector<uint16_t>{4}));
        EXPECT_EQ(reopened->entries().keys_naming(4), (std::vector<uint64_t>{3}));
        EXPECT_TRUE(reopened->entries().footprint_less(3));
    }
}

TEST(ResultCacheTest, OnlyResultsOfTheThresholdOrMoreArePersisted) {
    // One row holding n bytes is charged 32 + n + 16.
    const auto one_row_of = [](std::size_t bytes) {
        Row row;
        row.columns.emplace(1, Value::bytes(std::vector<uint8_t>(bytes - 48, 7)));
        return CachedResult{{}, {1}, std::vector<Row>{row}};
    };
    ASSERT_EQ(result_charge(one_row_of(4096)), kResultCachePersistThreshold);
    ScratchDir scratch;
    {
        auto cache = mounted_cache(scratch.at("_rcache"), std::nullopt);
        std::lock_guard lock(cache->mutex());
        cache->insert(identity_of(1), one_row_of(4095));
        cache->insert(identity_of(2), one_row_of(4096));
    }
    EXPECT_EQ(scratch.names("_rcache"), (std::vector<std::string>{"0000000000000002.bin"}));
}

TEST(ResultCacheTest, EntriesOfAnotherTableStateAreDeleted) {
    struct Case {
        const char* name;
        ResultEntryContext written;
    };
    const std::vector<Case> cases = {
        {"another table", {8, 3, 42}},
        {"another schema", {7, 4, 42}},
        {"a newer epoch", {7, 3, 43}},
        {"an older epoch", {7, 3, 41}},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        testing::write_entry_file(scratch, "_rcache", identity_of(5, c.written), persistable_result(5));
        testing::write_entry_file(scratch, "_rcache", identity_of(6), persistable_result(6));
        auto cache = mounted_cache(scratch.at("_rcache"), std::nullopt, false);
        std::lock_guard lock(cache->mutex());
        EXPECT_EQ(cache->entries().keys_by_recency(), (std::vector<uint64_t>{6})) << c.name;
        EXPECT_EQ(scratch.names("_rcache"), (std::vector<std::string>{"0000000000000006.bin"})) << c.name;
    }
}

TEST(ResultCacheTest, DamagedEntryFilesAreDeletedWithoutHarm) {
    const auto cipher = cipher_of(0x5A);
    const Bytes good = testing::record_of(identity_of(9), persistable_result(9));
    const auto restamped = [](Bytes bytes) {
        const std::size_t at = bytes.size() - 4;
        platform::store_le<uint32_t>(bytes, at, platform::crc32c(std::span(bytes).first(at)));
        return bytes;
    };
    const auto with = [&](const std::function<void(Bytes&)>& change) {
        Bytes bytes = good;
        change(bytes);
        return bytes;
    };
    const std::vector<CachedColumn> overrun = {{1, NativeColumn(NativeBytes{{0, 9000}, {1, 2}, {}})}};
    struct Case {
        const char* name;
        Bytes file;
        std::optional<uint8_t> key_fill;
    };
    const std::vector<Case> cases = {
        {"empty file", {}, std::nullopt},
        {"three bytes", Bytes(good.begin(), good.begin() + 3), std::nullopt},
        {"cut header", Bytes(good.begin(), good.begin() + 40), std::nullopt},
        {"cut payload", Bytes(good.begin(), good.end() - 100), std::nullopt},
        {"wrong magic", with([](Bytes& b) { b[3] = 'Q'; }), std::nullopt},
        {"flipped byte", with([](Bytes& b) { b[200] ^= 0x40; }), std::nullopt},
        {"version 9", restamped(with([](Bytes& b) { b[4] = 9; })), std::nullopt},
        {"huge declared length", restamped(with([](Bytes& b) { platform::store_le<uint32_t>(b, 48, 0xFFFFFFF0); })),
         std::nullopt},
        {"payload that is no entry", encode_result_cache_record(identity_of(9), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}),
         std::nullopt},
        {"column offsets past the values",
         testing::record_of(identity_of(9), CachedResult{{}, {}, overrun}), std::nullopt},
        {"plain record under a key", good, 0x5A},
        {"sealed record without a key", testing::record_of(identity_of(9), persistable_result(9), cipher.get()),
         std::nullopt},
        {"sealed under another key", testing::record_of(identity_of(9), persistable_result(9), cipher.get()), 0x33},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        testing::write_bytes(scratch, "_rcache/0000000000000009.bin", c.file);
        testing::write_entry_file(scratch, "_rcache", identity_of(6), persistable_result(6),
                                  c.key_fill == 0x5A ? cipher.get() : nullptr);
        auto cache = mounted_cache(scratch.at("_rcache"), c.key_fill, false);
        std::lock_guard lock(cache->mutex());
        EXPECT_FALSE(cache->entries().contains(9)) << c.name;
        EXPECT_FALSE(scratch.has("_rcache/0000000000000009.bin")) << c.name;
        if (c.key_fill != 0x33) {
            EXPECT_TRUE(cache->entries().contains(6)) << c.name;
        }
    }
}

TEST(ResultCacheTest, LoadTidiesTemporariesAndLeavesOtherNames) {
    ScratchDir scratch;
    testing::write_entry_file(scratch, "_rcache", identity_of(255), persistable_result(255));
    const std::vector<std::string> left = {"+.bin", "-1.bin", "10000000000000000.bin", "notes.txt", "zz.bin", "ff.BIN"};
    for (const std::string& name : left) scratch.write("_rcache/" + name, "not an entry");
    scratch.write("_rcache/00000000000000ff.bin.tmp", "half written");
    scratch.write("_rcache/x.tmp", "");
    scratch.mkdirs("_rcache/sub");

    auto cache = mounted_cache(scratch.at("_rcache"), std::nullopt, false);
    std::lock_guard lock(cache->mutex());
    EXPECT_EQ(cache->entries().keys_by_recency(), (std::vector<uint64_t>{255}));
    std::vector<std::string> expected = left;
    expected.push_back("00000000000000ff.bin");
    expected.push_back("sub");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scratch.names("_rcache"), expected);
}

TEST(ResultCacheTest, ANonCanonicalStemReadsTheKeysOwnFile) {
    ScratchDir scratch;
    testing::write_entry_file(scratch, "_rcache", identity_of(255), persistable_result(255));
    std::filesystem::rename(scratch.at("_rcache/00000000000000ff.bin"), scratch.at("_rcache/+FF.bin"));
    auto alone = mounted_cache(scratch.at("_rcache"), std::nullopt, false);
    EXPECT_EQ(alone->entries().size(), 0u) << "the key's own file is missing";

    testing::write_entry_file(scratch, "_rcache", identity_of(255), persistable_result(255));
    auto both = mounted_cache(scratch.at("_rcache"), std::nullopt, false);
    std::lock_guard lock(both->mutex());
    EXPECT_EQ(both->entries().keys_by_recency(), (std::vector<uint64_t>{255}));
    EXPECT_EQ(both->entries().cached_bytes(), result_charge(persistable_result(255)));
}

TEST(ResultCacheTest, AnOverBudgetLoadEvictsInListingOrder) {
    ScratchDir scratch;
    for (uint64_t key = 1; key <= 5; ++key) {
        testing::write_entry_file(scratch, "_rcache", identity_of(key), rows_result(10, static_cast<int64_t>(key)));
    }
    // Ten rows are charged 400 bytes: three entries fit.
    auto cache = mounted_cache(scratch.at("_rcache"), std::nullopt, false, kContext, 1200);
    std::lock_guard lock(cache->mutex());
    EXPECT_EQ(cache->entries().keys_by_recency(), (std::vector<uint64_t>{3, 4, 5}));
    EXPECT_EQ(cache->entries().cached_bytes(), 1200u);
    EXPECT_EQ(scratch.names("_rcache").size(), 5u) << "eviction leaves the files";
}

TEST(ResultCacheTest, ACacheWithoutDirectoryLoadsNothing) {
    ResultCache cache;
    cache.load_persisted(kContext);
    cache.insert(identity_of(1), persistable_result(1));
    EXPECT_EQ(cache.entries().size(), 1u);
    EXPECT_EQ(cache.counters().results_without_worker, 0u);
}

TEST(ResultCacheTest, AWorkerThatCannotStartLeavesTheCacheInMemory) {
    ScratchDir scratch;
    scratch.write("table", "a file where the table directory should be");
    const DurableDir root = scratch.root();
    ResultCache cache;
    cache.with_dir(root, "table/_rcache");
    auto worker = ResultCache::spawn_worker(root, "table/_rcache", std::nullopt);
    ASSERT_FALSE(worker);
    EXPECT_EQ(worker.error().kind(), ErrorKind::Io);
    std::lock_guard lock(cache.mutex());
    mark_cache_worker_unavailable(cache);
    EXPECT_EQ(cache.worker_state(), ResultCacheWorkerState::SpawnFailed);
    EXPECT_EQ(cache.counters().worker_spawn_failures, 1u);
    EXPECT_EQ(cache.counters().worker_unavailable, 1u);

    cache.load_persisted(kContext);
    cache.insert(identity_of(1), persistable_result(1));
    cache.insert(identity_of(2), rows_result(1, 2));
    EXPECT_EQ(seed_of(bounded_map_get(cache, 1)), 1);
    EXPECT_EQ(seed_of(bounded_map_get(cache, 2)), 2);
    EXPECT_EQ(cache.counters().results_without_worker, 1u) << "only the result large enough to persist";
}

TEST(ResultCacheTest, InvalidationForgetsMemoryAndDisk) {
    for (const bool with_worker : {true, false}) {
        SCOPED_TRACE(with_worker ? "through the worker" : "at once");
        ScratchDir scratch;
        for (uint64_t key : {1, 2}) {
            testing::write_entry_file(scratch, "_rcache", identity_of(key),
                                      persistable_result(static_cast<int64_t>(key)));
        }
        scratch.write("_rcache/keep.txt", "not an entry");
        {
            auto cache = mounted_cache(scratch.at("_rcache"), std::nullopt, with_worker);
            ASSERT_EQ(cache->entries().size(), 2u);
            cache->invalidate_all();
            std::lock_guard lock(cache->mutex());
            EXPECT_EQ(cache->entries().size(), 0u);
            EXPECT_EQ(cache->entries().cached_bytes(), 0u);
            EXPECT_EQ(bounded_map_get(*cache, 1), nullptr);
            if (!with_worker) {
                EXPECT_FALSE(has_entry_files(scratch, "_rcache"));
            }
            // A result cached after the invalidation is persisted after it.
            cache->insert(identity_of(3), persistable_result(3));
        }
        const std::vector<std::string> expected =
            with_worker ? std::vector<std::string>{"0000000000000003.bin", "keep.txt"}
                        : std::vector<std::string>{"keep.txt"};
        EXPECT_EQ(scratch.names("_rcache"), expected);
    }
}

}  // namespace
}  // namespace rerazuder::core
