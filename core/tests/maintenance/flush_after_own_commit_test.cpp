// The flush a committer runs after its own commit, told what it saw of the
// table just before: when that commit was the table's only change since its
// indexes were whole, the primary-key index the commit kept is trusted and
// nothing is read back; any other change in between, a schema change or a
// row-maintained index, and the indexes are rebuilt as before. A table
// with no index built from its rows keeps its indexes ready through a run
// install, so neither its flush nor its next commit reads the rows back.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_writes.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/table/table_doubles.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::PipelineFixture;

std::vector<StagedWrite> inserts(std::uint64_t table_id, std::int64_t first, std::int64_t count) {
    std::vector<StagedWrite> writes;
    for (std::int64_t k = first; k < first + count; ++k) writes.push_back(insert(table_id, k, k * 10));
    return writes;
}

class FlushAfterOwnCommit : public PipelineFixture {
protected:
    TableHandle handle(std::uint64_t table_id) const {
        const std::optional<TableHandle> found = core().mounted_tables().find(table_id);
        EXPECT_TRUE(found.has_value());
        return *found;
    }

    IndexesReadyBeforeCommit seen(std::uint64_t table_id) const {
        TableLockGuard guard = lock_table(handle(table_id));
        EXPECT_TRUE(guard.table().indexes_ready());
        return {guard.table().counters().write_count, guard.table().schema().schema_id};
    }

    // The checkpoint through a maintenance that counts its rebuilds and
    // rebuilds nothing: the primary-key index afterwards is the one the
    // commits kept.
    int rebuilds_of_flush(std::uint64_t table_id, std::optional<IndexesReadyBeforeCommit> before) {
        TableLockGuard guard = lock_table(handle(table_id));
        testing::CountingMaintenance counting;
        auto epoch = checkpoint_table_scoped(table_engine_make_mut(guard), counting, nullptr,
                                             CheckpointFlush::AtThreshold, before);
        EXPECT_TRUE(epoch.has_value()) << epoch.error().message();
        EXPECT_TRUE(guard.table().indexes_ready());
        return counting.rebuilds;
    }

    // Every visible row, duplicates of a key included.
    std::size_t live_row_count(std::uint64_t table_id) const {
        auto at = core().read_point_at(core().data_version());
        EXPECT_TRUE(at.has_value());
        if (!at) return 0;
        const std::shared_ptr<const TableEngine> state = lock_table(handle(table_id)).share();
        auto read = collect_visible_rows_now(*state, *at);
        EXPECT_TRUE(read.has_value()) << read.error().message();
        return read ? read->size() : 0;
    }

    // The kept primary-key index against one rebuilt from the rows.
    void expect_keys_as_rebuilt(std::uint64_t table_id) {
        TableLockGuard guard = lock_table(handle(table_id));
        TableEngine& table = table_engine_make_mut(guard);
        const std::map<KeyBytes, std::uint64_t> kept = primary_key_entries(table.keys().primary_key_index);
        ASSERT_TRUE(rebuild_primary_key_index(table).has_value());
        EXPECT_EQ(kept, primary_key_entries(table.keys().primary_key_index));
    }
};

TEST_F(FlushAfterOwnCommit, OnlyAnOwnCommitSinceTheIndexesWereWholeSkipsTheRebuild) {
    struct Case {
        const char* name;
        bool told;
        bool another_commit;
        bool bitmap;
        int rebuilds;
    };
    const Case cases[] = {
        {"own run commit", true, false, false, 0},
        {"another commit in between", true, true, false, 1},
        {"nothing told", false, false, false, 1},
        {"a row-maintained index", true, false, true, 1},
    };
    std::int64_t next_key = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schema schema = testing::two_int_schema(true);
        // A learned range is built from the run, so an installed run leaves
        // the indexes not ready even without a row-maintained index.
        schema.indexes.push_back(IndexDef{"v_range", 2, IndexKind::LearnedRange, std::nullopt, {}});
        if (c.bitmap) schema.indexes.push_back(IndexDef{"v_bitmap", 2, IndexKind::Bitmap, std::nullopt, {}});
        const std::uint64_t items = create(std::string("items_") + std::to_string(next_key), schema);
        database_->set_spill_threshold(std::numeric_limits<std::uint64_t>::max());
        commit_or_fail(inserts(items, next_key, 3));
        next_key += 3;
        const IndexesReadyBeforeCommit before = seen(items);
        // Written as a run, installed with its keys; the indexes are then
        // not ready.
        database_->set_spill_threshold(0);
        commit_or_fail(inserts(items, next_key, 50));
        next_key += 50;
        if (c.another_commit) {
            // Another run after it (its commit loads the indexes first).
            commit_or_fail(inserts(items, next_key, 5));
            next_key += 5;
        }
        EXPECT_FALSE(lock_table(handle(items)).table().indexes_ready());
        EXPECT_EQ(rebuilds_of_flush(items, c.told ? std::optional(before) : std::nullopt), c.rebuilds);
        if (c.rebuilds == 0) expect_keys_as_rebuilt(items);
    }
}

TEST_F(FlushAfterOwnCommit, AnInstalledRunLeavesTheIndexesStaleOnlyWhereTheyAreBuiltFromRows) {
    struct Case {
        const char* name;
        std::optional<IndexKind> index;
        bool ready_after_run;
    };
    const Case cases[] = {
        {"no secondary index", std::nullopt, true},
        {"a row-maintained index", IndexKind::Bitmap, false},
        {"a learned range", IndexKind::LearnedRange, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schema schema = testing::two_int_schema(true);
        if (c.index) schema.indexes.push_back(IndexDef{"v_index", 2, *c.index, std::nullopt, {}});
        const std::uint64_t items = create(std::string("items_") + c.name, schema);
        database_->set_spill_threshold(std::numeric_limits<std::uint64_t>::max());
        commit_or_fail(inserts(items, 1, 3));
        (void)seen(items);
        database_->set_spill_threshold(0);
        commit_or_fail(inserts(items, 4, 50));
        EXPECT_EQ(lock_table(handle(items)).table().indexes_ready(), c.ready_after_run);
        database_->set_spill_threshold(std::numeric_limits<std::uint64_t>::max());
        // The keys of both commits are known to the next one, whichever road
        // its table took: a write of a key either holds replaces its row.
        commit_or_fail({insert(items, 2, -2), insert(items, 40, -40), insert(items, 60, 600)});
        EXPECT_TRUE(lock_table(handle(items)).table().indexes_ready());
        expect_keys_as_rebuilt(items);
        EXPECT_EQ(live_row_count(items), 54u);
        const pipeline_test::VisibleRows rows_before = rows(items);
        EXPECT_EQ(rows_before.size(), 54u);
        EXPECT_EQ(rows_before.at(2).second, -2);
        EXPECT_EQ(rows_before.at(40).second, -40);
        reopen_after_crash();
        EXPECT_EQ(rows(items), rows_before);
        expect_keys_as_rebuilt(items);
    }
}

TEST_F(FlushAfterOwnCommit, TheEntryPointsFlushFindsEveryKeyAndTheRowsSurviveAReopen) {
    const std::uint64_t items = create("items");
    commit_or_fail(inserts(items, 1, 5));
    const IndexesReadyBeforeCommit before = seen(items);
    database_->set_spill_threshold(0);
    commit_or_fail(inserts(items, 6, 200));
    auto epoch = checkpoint_table(*database_, "items", nullptr, before);
    ASSERT_TRUE(epoch.has_value()) << epoch.error().message();
    {
        TableLockGuard guard = lock_table(handle(items));
        ASSERT_TRUE(guard.table().indexes_ready());
        for (std::int64_t k = 1; k <= 205; ++k) {
            Row row;
            row.columns[1] = Value::int64(k);
            const TableRowLookup found = lookup_table_row(guard.table(), *primary_key_of(guard.table().schema(), row), 0);
            EXPECT_TRUE(found.live) << k;
        }
    }
    expect_keys_as_rebuilt(items);
    const pipeline_test::VisibleRows rows_before = rows(items);
    EXPECT_EQ(rows_before.size(), 205u);
    reopen_after_crash();
    EXPECT_EQ(rows(items), rows_before);
}

}  // namespace
}  // namespace rerazuder::core
