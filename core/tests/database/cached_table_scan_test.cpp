// A cached scan of a mounted table, current or AS OF: a repeat at the same
// epoch is served from the table's result cache, another epoch is scanned,
// and once the scan is done it pins no epoch and holds no run.

#include "core/src/database/snapshot_reads.h"

#include <gtest/gtest.h>

#include "core/src/cache/result_cache.h"
#include "core/tests/database/secure_table_fixture.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core {
namespace {

using database_test::doc;

// One cache serves every scan here and its counters run on between them, so each expectation
// depends on the scans before it: miss then hit at the current epoch, then miss then hit at epoch
// 1.
TEST(CachedTableScanTest, RepeatsAtOneEpochAreServedAndNothingStaysPinnedOrHeld) {
    database_test::CoreOptions options;
    options.history_retention = 10;
    database_test::ScratchCore scratch(options);
    scratch.dir().mkdirs("docs/_runs");
    TableEngine engine = testing::detached_table(scratch.dir().at("docs"), database_test::kDocsTableId, "docs",
                                           database_test::docs_schema());
    const auto cache = std::make_shared<ResultCache>();
    engine.set_result_cache(cache);
    const TableHandle handle = mount_on_core(scratch.core(), std::move(engine));
    // Each pass commits one row, so epoch 1 sees one row and epoch 2 sees both, which lets the row
    // counts tell the epochs apart. The guard ends with the pass and frees the lock for the next
    // lock_table.
    for (std::int64_t i = 1; i <= 2; ++i) {
        TableLockGuard guard = lock_table(handle);
        TableEngine& table = table_engine_make_mut(guard);
        table.staged_writes().stage_row(doc(static_cast<std::uint64_t>(i), "a", "s", i * 10));
        ASSERT_TRUE(commit_staged_writes(table));
    }
    const auto resolver = table_condition_resolver();
    const std::vector<QueryCondition> scored = {QueryCondition{QueryCondition::IsNotNull{4}}};
    const auto rows_of = [&](ReadTarget target) -> std::size_t {
        auto set = scan_table_cached(scratch.core(), handle, *resolver, scored, std::vector<uint16_t>{4}, target);
        EXPECT_TRUE(set) << set.error().message();
        // A scan that fails or yields no set counts as 0 rows, so the caller's count fails instead
        // of an empty result being dereferenced.
        return set && set->has_value() ? (**set)[0].second.rows() : 0;
    };

    EXPECT_EQ(rows_of(ReadTarget::current()), 2u);
    EXPECT_EQ(rows_of(ReadTarget::current()), 2u);
    EXPECT_EQ(cache->read_counters().memory_hits.load(), 1u);
    EXPECT_EQ(rows_of(ReadTarget::as_of_epoch(1)), 1u);
    EXPECT_EQ(cache->read_counters().misses.load(), 2u) << "an earlier epoch is never answered by a later result";
    EXPECT_EQ(rows_of(ReadTarget::as_of_epoch(1)), 1u);
    EXPECT_EQ(cache->read_counters().memory_hits.load(), 2u);

    // The result sets died inside rows_of, but the cache still holds both results, so a pin or a
    // run hold kept by a cached result would show up here.
    EXPECT_EQ(scratch.core().epoch_pins()->oldest_pinned(), std::nullopt);
    TableLockGuard guard = lock_table(handle);
    for (const RunRef& run : guard.table().files().run_refs) {
        EXPECT_EQ(scratch.core().reader_run_holds()->holders_of({database_test::kDocsTableId, run.run_id}), 0u);
    }
}

}  // namespace
}  // namespace rerazuder::core
