#include <thread>

#include <gtest/gtest.h>

#include "core/src/cache/page_cache/decoded_page_cache.h"
#include "core/src/cache/page_cache/raw_page_cache.h"
#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/run_crypto.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using namespace testing;

constexpr std::array<uint8_t, 32> kKek{4, 4, 4};
// The high half of the id is set so both halves reach the page key.
const RunId kRunId = (RunId{3} << 64) | 11;
constexpr uint64_t kTable = 21;
// One row past a full page: two pages per column.
constexpr std::size_t kRows = 65536 + 3;

struct Caches {
    std::shared_ptr<MemoryGovernor> governor;
    std::shared_ptr<RawPageCache> raw;
    std::shared_ptr<DecodedPageCache> decoded;

    explicit Caches(uint64_t budget = 64u << 20)
        : governor(*MemoryGovernor::create(MemoryGovernorConfig::for_budget(budget))),
          raw(RawPageCache::create(governor)),
          decoded(DecodedPageCache::create(governor)) {}

    RunOpenOptions options() const {
        RunOpenOptions o;
        o.kek = KeyView(kKek);
        o.caches = {raw, decoded, kTable};
        return o;
    }
};

RunOpenOptions uncached() {
    RunOpenOptions o;
    o.kek = KeyView(kKek);
    return o;
}

class CachedRunReads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new RunScratch();
        RunWriteOptions options = options_for(two_column_schema(), kRunId);
        options.kek = KeyView(kKek);
        options.column_keys = {{2, kColumnKeySchemeEquality}};
        ASSERT_TRUE(write_run_at(path(), options, sample_rows(kRows)));
    }
    static void TearDownTestSuite() { delete scratch_; }
    static std::string path() { return scratch_->at("r.sr"); }

    static SortedRun open(const RunOpenOptions& options) {
        auto run = open_run(path(), two_column_schema(), options);
        if (!run) ADD_FAILURE() << describe(run.error());
        return std::move(*run);
    }

    // The page decoded straight from the file bytes, with no cache anywhere.
    static NativeColumn decoded_directly(uint16_t column_id) {
        const SortedRun run = open(uncached());
        const ColumnPageHeader* entry = run.column(column_id);
        std::vector<NativeColumn> pages;
        for (std::size_t p = 0; p < entry->pages.size(); ++p) {
            const PageStat& page = entry->pages[p];
            const auto stored = run.map()->bytes().subspan(page.offset, page.compressed_len);
            auto plain = decrypt_page(run.encryption(), column_id, p, entry->encrypted != 0, stored);
            pages.push_back(*decode_page_native(run.column_type(column_id), *plain, page.row_count));
        }
        return *NativeColumn::concat(pages);
    }

    static RunScratch* scratch_;
};

RunScratch* CachedRunReads::scratch_ = nullptr;

TEST_F(CachedRunReads, CachedColumnsEqualUncachedDecoding) {
    Caches caches;
    const SortedRun run = open(caches.options());
    for (uint16_t id : {uint16_t{1}, uint16_t{2}, kRowIdColumn, kEpochColumn}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(run.column(id)->pages.size(), 2u);
        const NativeColumn expected = decoded_directly(id);
        ASSERT_EQ(expected.rows(), kRows);
        auto first = PageCache::read_column_cached(run, id);
        ASSERT_TRUE(first) << describe(first.error());
        EXPECT_EQ(first->storage(), expected.storage());
        // The second read comes from the decoded-page cache.
        EXPECT_EQ(PageCache::read_column_cached(run, id)->storage(), expected.storage());
        EXPECT_EQ(PageCache::decode_page_cached(run, run.column_type(id), id, 1, 3)->storage(),
                  expected.slice(65536, kRows).storage());
    }
    EXPECT_GT(caches.decoded->used_bytes(), 0u);
    EXPECT_EQ(caches.governor->class_used(MemoryClass::DecodedCache), caches.decoded->used_bytes());
}

TEST_F(CachedRunReads, HitsAndMissesOfBothCaches) {
    Caches caches;
    const SortedRun run = open(caches.options());
    auto bytes = PageCache::read_page_bytes(run, 1, 0);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*PageCache::read_page_bytes(run, 1, 0), *bytes);
    PageCacheStats stats = caches.raw->stats();
    EXPECT_EQ(stats.misses, 1u);
    EXPECT_EQ(stats.hits, 1u);

    // A decoded page, once cached, is served without touching the raw cache.
    const TypeId int64(TypeKind::Int64);
    auto page = PageCache::decode_page_cached(run, int64, 1, 0, 65536);
    ASSERT_TRUE(page);
    EXPECT_EQ(caches.raw->stats().hits, 2u);
    EXPECT_EQ(PageCache::decode_page_cached(run, int64, 1, 0, 65536)->storage(), page->storage());
    EXPECT_EQ(caches.raw->stats().hits, 2u);
    auto nowait = PageCache::decode_page_nowait(run, int64, 1, 0, 65536);
    ASSERT_TRUE(nowait);
    EXPECT_FALSE(nowait->fresh);
    EXPECT_EQ(nowait->key, page_key(kTable, kRunId, 1, 0));
    auto fresh = PageCache::decode_page_nowait(run, int64, 1, 1, 3);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->fresh);
}

TEST_F(CachedRunReads, SealedPagesAreCachedAsStoredAndOpenedOnEveryUse) {
    Caches caches;
    const SortedRun run = open(caches.options());
    ASSERT_NE(run.column(2)->encrypted, 0);
    auto plain = PageCache::read_page_bytes(run, 2, 0);
    ASSERT_TRUE(plain);
    const PageKey key = page_key(kTable, kRunId, 2, 0);
    auto& slot = caches.raw->slot_for(key);
    PageBytes held;
    {
        std::lock_guard lock(slot.mutex);
        held = slot.shard.peek(key);
    }
    ASSERT_TRUE(held);
    const PageStat& stat = run.column(2)->pages[0];
    const auto stored = run.map()->bytes().subspan(stat.offset, stat.compressed_len);
    EXPECT_TRUE(std::equal(held->begin(), held->end(), stored.begin(), stored.end()));
    EXPECT_NE(*held, *plain);
    EXPECT_EQ(*PageCache::read_page_bytes(run, 2, 0), *plain);
    EXPECT_EQ(*PageCache::read_page_bytes_nowait(run, 2, 0), *plain);
}

TEST_F(CachedRunReads, StreamedPagesTakeOnlyTheRoomLeft) {
    const TypeId int64(TypeKind::Int64);
    const NativeColumn expected = decoded_directly(1).slice(0, 65536);
    const PageKey page = page_key(kTable, kRunId, 1, 0);
    // A key of no page of the run's, in the page's shard.
    PageKey other = page_key(kTable, kRunId, 77, 0);
    for (uint64_t n = 1; page_key_shard(other) != page_key_shard(page); ++n) other = page_key(kTable, kRunId, 77, n);
    struct Case {
        const char* name;
        PageAdmission admission;
        bool shard_full;  // another page fills the shard but for a few bytes
        bool page_kept;
        bool other_kept;
    };
    const Case cases[] = {
        {"streamed, room", PageAdmission::IfRoom, false, true, true},
        {"streamed, full", PageAdmission::IfRoom, true, false, true},
        {"evicting, full", PageAdmission::Evicting, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Caches caches;
        const SortedRun run = open(caches.options());
        auto& slot = caches.decoded->slot_for(page);
        {
            std::lock_guard lock(slot.mutex);
            const std::size_t values = c.shard_full ? kPageCacheShardCapacity / 8 - 1 : 1;
            slot.shard.insert(other, std::make_shared<const NativeColumn>(
                                         NativeInt64{std::vector<int64_t>(values, 1), {}}));
        }
        auto got = PageCache::shared_page(run, int64, 1, 0, 65536, c.admission);
        ASSERT_TRUE(got) << describe(got.error());
        EXPECT_EQ((*got)->storage(), expected.storage());
        std::lock_guard lock(slot.mutex);
        EXPECT_EQ(slot.shard.entries.contains(page), c.page_kept);
        EXPECT_EQ(slot.shard.entries.contains(other), c.other_kept);
        EXPECT_EQ(caches.governor->class_used(MemoryClass::DecodedCache), slot.shard.used_bytes);
    }
}

TEST_F(CachedRunReads, RefusedPlacesCarryTheirTexts) {
    Caches caches;
    const SortedRun run = open(caches.options());
    const TypeId int64(TypeKind::Int64);
    struct Case {
        const char* name;
        Result<std::vector<uint8_t>> got;
        ErrorKind kind;
        const char* text;
    };
    const Case cases[] = {
        {"unknown column", PageCache::read_page_bytes(run, 77, 0), ErrorKind::ColumnNotFound, "column 77"},
        {"unknown column, nowait", PageCache::read_page_bytes_nowait(run, 77, 0), ErrorKind::ColumnNotFound,
         "column 77"},
        {"page past the end", PageCache::read_page_bytes(run, 1, 2), ErrorKind::InvalidArgument,
         "page seq out of range"},
        {"page past the end, nowait", PageCache::read_page_bytes_nowait(run, 1, 2), ErrorKind::InvalidArgument,
         "page seq out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.got);
        EXPECT_EQ(c.got.error().kind(), c.kind);
        EXPECT_EQ(c.got.error().text(), c.text);
    }
    auto decoded = PageCache::decode_page_cached(run, int64, 1, 9, 1);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), "page seq out of range");
    EXPECT_EQ(caches.decoded->used_bytes(), 0u);
}

TEST_F(CachedRunReads, ColumnsWithoutPagesNeedNoFile) {
    fault::testing::InjectionScope injection;
    fault::testing::arm("sorted_run.map.read", fault::FailAction{});
    SortedRun run = open(uncached());
    ASSERT_EQ(run.map(), nullptr);
    run.assign_epoch(42);
    auto epochs = PageCache::read_column_cached(run, kEpochColumn);
    ASSERT_TRUE(epochs) << describe(epochs.error());
    EXPECT_EQ(epochs->rows(), kRows);
    const auto& ints = std::get<NativeInt64>(epochs->storage());
    EXPECT_EQ(ints.data, std::vector<int64_t>(kRows, 42));
    EXPECT_TRUE(epochs->is_valid(kRows - 1));
    auto absent = PageCache::read_column_cached(run, 99);
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->rows(), kRows);
    EXPECT_EQ(absent->kind(), NativeKind::Bytes);
    EXPECT_FALSE(absent->get(0));
}

TEST_F(CachedRunReads, FileHandleRunsReadInParallelOnlyWhatTheCacheHolds) {
    Caches caches;
    const NativeColumn expected = decoded_directly(1);
    fault::testing::InjectionScope injection;
    fault::testing::arm("sorted_run.map.read", fault::FailAction{});
    const SortedRun run = open(caches.options());
    ASSERT_EQ(run.map(), nullptr);

    auto refused = PageCache::read_page_bytes_nowait(run, 1, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "parallel page decode requires an mmap-backed run");
    // The serial path reads by position and fills the raw cache...
    for (uint64_t page : {0, 1}) ASSERT_TRUE(PageCache::read_page_bytes(run, 1, page));
    // ...which then serves the parallel path; column 2 is still refused and
    // left out.
    const std::vector<uint16_t> ids{2, 1};
    const auto columns = PageCache::read_columns_lenient(run, ids);
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].first, 1);
    EXPECT_EQ(columns[0].second.storage(), expected.storage());
}

TEST_F(CachedRunReads, ReadsStayCorrectWithinATightBudget) {
    // 1 MiB in all, 896 KiB for the caches: not all of a two-page
    // column and its raw pages fit.
    Caches caches(1u << 20);
    const SortedRun run = open(caches.options());
    const std::vector<uint16_t> ids{1, 2, kRowIdColumn, kEpochColumn, kDeletedColumn};
    for (int pass = 0; pass < 2; ++pass) {
        const auto columns = PageCache::read_columns_lenient(run, ids);
        ASSERT_EQ(columns.size(), ids.size());
        for (const auto& [id, column] : columns) {
            EXPECT_EQ(column.storage(), decoded_directly(id).storage()) << id;
        }
    }
    const uint64_t limit = (1u << 20) - (1u << 20) / 8;
    EXPECT_LE(caches.governor->global_used(), limit);
    EXPECT_EQ(caches.governor->class_used(MemoryClass::PageCache), caches.raw->used_bytes());
    EXPECT_EQ(caches.governor->class_used(MemoryClass::DecodedCache), caches.decoded->used_bytes());
    EXPECT_GT(caches.governor->denied(), 0u);
}

TEST_F(CachedRunReads, ConcurrentReadersAgreeAndKeepTheCountsExact) {
    Caches caches(1u << 20);
    const SortedRun run = open(caches.options());
    const NativeColumn expected = decoded_directly(2);
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                auto column = t % 2 == 0 ? PageCache::read_column_cached(run, 2)
                                         : PageCache::decode_page_cached(run, run.column_type(2), 2, 1, 3);
                const auto want = t % 2 == 0 ? expected.storage() : expected.slice(65536, kRows).storage();
                if (!column || column->storage() != want) ++wrong;
            }
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(caches.governor->class_used(MemoryClass::PageCache), caches.raw->used_bytes());
    EXPECT_EQ(caches.governor->class_used(MemoryClass::DecodedCache), caches.decoded->used_bytes());
}

}  // namespace
}  // namespace rerazuder::core
