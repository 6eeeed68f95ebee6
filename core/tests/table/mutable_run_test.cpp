/*
 * Checks a mutable run made of one active layer and a list of frozen ones, through point lookups,
 * a full collect and the freeze itself. Each test inserts sorted batches into the active layer,
 * and a freeze moves that layer onto the frozen list. Reads must then answer as if all layers were
 * one.
 */
#include <gtest/gtest.h>

#include "core/src/table/mutable_run.h"
#include "core/src/table/table_reads.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

SnapshotStamp at_stamp(uint64_t epoch) { return {{}, epoch}; }

// Passes the versions through a throwaway memtable, whose drain yields them in the order the
// insert expects, so a test may list them in any order.
std::vector<RowVersion> sorted(std::vector<V> versions) {
    Memtable staging;
    for (const V& v : versions) memtable_put(staging, version_of(v));
    return memtable_drain(staging);
}

TEST(MutableRunTest, PointLookupTakesNewestVisibleAcrossLayers) {
    MutableRun run;
    mutable_run_insert_sorted(run, sorted({{7, 4, 40}}));
    mutable_run_freeze(run);
    mutable_run_insert_sorted(run, sorted({{7, 3, 30}, {7, 8, 80}, {7, 4, 41}, {9, 1, 1}}));
    // Epoch 2 precedes every version of row 7, so nothing is found; 5 falls between versions 4 and
    // 8 and gets the one at 4.
    struct Case {
        uint64_t epoch;
        std::optional<int64_t> value;
    };
    // Epoch 4 is held by a frozen and the active layer: the later layer wins.
    for (const Case& c : std::vector<Case>{{2, std::nullopt}, {3, 30}, {5, 41}, {8, 80}}) {
        auto got = mutable_run_get_visible(run, 7, at_stamp(c.epoch));
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.epoch;
        if (got) {
            EXPECT_EQ(value_of(got->row), c.value) << c.epoch;
        }
    }
    EXPECT_FALSE(mutable_run_get_visible(run, 8, at_stamp(10)));
}

TEST(MutableRunTest, CollectAndMergeYieldOneNewestVersionPerRowIncludingTombstones) {
    MutableRun run;
    for (int layer = 0; layer < 3; ++layer) {
        mutable_run_insert_sorted(run, sorted({{10, static_cast<uint64_t>(layer + 1), layer}}));
        mutable_run_freeze(run);
    }
    mutable_run_insert_sorted(run, sorted({{11, 2, std::nullopt}, {12, 9, 5}}));
    // Row 12 was written at epoch 9, past the read point 5, so only rows 10 and 11 come back.
    const auto collected = mutable_run_collect_visible(run, at_stamp(5));
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[0].row_id(), 10u);
    EXPECT_EQ(value_of(collected[0].row), 2);
    EXPECT_EQ(collected[1].row_id(), 11u);
    EXPECT_TRUE(collected[1].row.deleted);
    EXPECT_TRUE(mutable_run_collect_visible(MutableRun{}, at_stamp(5)).empty());
}

TEST(MutableRunTest, FreezeSharesLayersAndMergesAtTheLimit) {
    MutableRun run;
    mutable_run_freeze(run);  // empty active layer: nothing to move
    EXPECT_TRUE(run.frozen->empty());
    for (uint64_t i = 1; i <= kFrozenLayerLimit; ++i) {
        // The two rows differ and the epoch rises each time, so no key repeats and the merge must
        // keep all versions.
        mutable_run_insert_sorted(run, sorted({{i, i, static_cast<int64_t>(i)}, {i + 100, i, 0}}));
        const MutableRun reader = run;  // a copy of the state shares the frozen list
        mutable_run_freeze(run);
        // Checked after the freeze: the copy must still count what it held before, even when that
        // freeze merges the layers.
        EXPECT_EQ(mutable_run_len(reader), 2 * i);
    }
    ASSERT_EQ(run.frozen->size(), 1u);
    EXPECT_EQ(run.frozen->front()->slots.len(), 2 * kFrozenLayerLimit);
    EXPECT_EQ(run.frozen->front()->bytes, run.total_bytes);
    const auto versions = mutable_run_sorted_versions(run);
    ASSERT_EQ(versions.size(), 2 * kFrozenLayerLimit);
    // Strictly rising keys show both the order and the absence of duplicates.
    for (std::size_t i = 1; i < versions.size(); ++i) EXPECT_LT(versions[i - 1].key(), versions[i].key());
}

}  // namespace
}  // namespace rerazuder::core::testing
