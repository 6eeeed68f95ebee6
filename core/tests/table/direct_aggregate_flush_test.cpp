// The direct column aggregate over a mounted table: it answers with the sum
// the rows hold while rows wait in memory (a checkpoint below the table's
// flush threshold moves them to the mutable run, still in memory), and from
// the runs alone once a checkpoint at the threshold, a spilled commit or a
// compaction has put every row in them.

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/database/snapshot_pin.h"
#include "core/src/maintenance/database_checkpoint.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/sorted_run/search/direct_aggregate.h"
#include "core/src/table/aggregates.h"
#include "core/src/table/table_reads.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;

class DirectAggregateAfterFlush : public pipeline_test::PipelineFixture {
protected:
    // Whether rows wait in memory, and the direct SUM of column 2 (none when
    // it declines, which it must not), on the table's state as it stands.
    std::pair<bool, std::optional<int64_t>> direct_sum(std::uint64_t table_id) const {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        if (!handle) return {true, std::nullopt};
        TableLockGuard guard = lock_table(*handle);
        auto resolver = table_condition_resolver();
        TableDirectAggregates direct(guard.table(), *resolver);
        auto at = current_read_point(core());
        EXPECT_TRUE(at) << at.error().message();
        if (!at) return {true, std::nullopt};
        auto answer = aggregate_column_direct(direct, *at, uint16_t{2}, {}, AggregateFunction::Sum, nullptr);
        EXPECT_TRUE(answer) << answer.error().message();
        if (!answer || !*answer) return {direct.has_unflushed_rows(), std::nullopt};
        const AggregateValue& value = **answer;
        EXPECT_EQ(value.kind, AggregateValue::Kind::IntSum);
        return {direct.has_unflushed_rows(), static_cast<int64_t>(value.int_sum)};
    }

    void set_flush_threshold(std::uint64_t table_id, std::uint64_t bytes) const {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        ASSERT_TRUE(handle.has_value());
        TableLockGuard guard = lock_table(*handle);
        table_engine_make_mut(guard).mutable_memory(table_internal).flush_threshold_bytes = bytes;
    }

    void commit_keys(std::uint64_t table_id, int64_t first, int64_t last) const {
        std::vector<StagedWrite> writes;
        for (int64_t key = first; key <= last; ++key) writes.push_back(insert(table_id, key, key));
        commit_or_fail(std::move(writes));
    }
};

int64_t sum_to(int64_t n) { return n * (n + 1) / 2; }

TEST_F(DirectAggregateAfterFlush, AnswersOnceEveryRowIsInARun) {
    const std::uint64_t table = create("t");
    commit_keys(table, 1, 100);
    EXPECT_EQ(direct_sum(table), std::make_pair(true, std::optional<int64_t>(sum_to(100))));

    ASSERT_TRUE(checkpoint_table(*database_, "t"));
    EXPECT_EQ(direct_sum(table), std::make_pair(true, std::optional<int64_t>(sum_to(100))));
    set_flush_threshold(table, 1);
    ASSERT_TRUE(checkpoint_table(*database_, "t"));
    EXPECT_EQ(direct_sum(table), std::make_pair(false, std::optional<int64_t>(sum_to(100))));

    // A commit large enough to be written as a run leaves nothing in memory.
    database_->set_spill_threshold(0);
    commit_keys(table, 101, 200);
    EXPECT_EQ(direct_sum(table), std::make_pair(false, std::optional<int64_t>(sum_to(200))));

    auto compacted = compact_table(*database_, "t");
    ASSERT_TRUE(compacted) << compacted.error().message();
    EXPECT_TRUE(*compacted);
    EXPECT_EQ(direct_sum(table), std::make_pair(false, std::optional<int64_t>(sum_to(200))));
}

// A table checkpoint below the flush threshold leaves its rows in the
// mutable run, and compaction merges runs only: the rows are still in
// memory, and the in-memory count says exactly how many; the direct sum
// takes them in. The database checkpoint covers every row with a run, and
// the direct answer stays.
TEST_F(DirectAggregateAfterFlush, TheInMemoryCountIsTheRowsLeftInTheMutableRun) {
    const std::uint64_t table = create("t");
    auto in_memory = [&] {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table);
        EXPECT_TRUE(handle.has_value());
        if (!handle) return std::make_pair(uint64_t{0}, uint64_t{0});
        TableLockGuard guard = lock_table(*handle);
        return std::make_pair(in_memory_version_count(guard.table()), mutable_run_len(guard.table().memory().mutable_run));
    };
    database_->set_spill_threshold(0);
    commit_keys(table, 1, 100);  // written as a run
    database_->set_spill_threshold(1u << 30);
    commit_keys(table, 101, 130);
    ASSERT_TRUE(checkpoint_table(*database_, "t"));
    EXPECT_EQ(in_memory(), std::make_pair(uint64_t{30}, uint64_t{30}));
    auto compacted = compact_table(*database_, "t");
    ASSERT_TRUE(compacted) << compacted.error().message();
    EXPECT_EQ(in_memory(), std::make_pair(uint64_t{30}, uint64_t{30}));
    EXPECT_EQ(direct_sum(table), std::make_pair(true, std::optional<int64_t>(sum_to(130))));

    auto checkpointed = checkpoint_database(core());
    ASSERT_TRUE(checkpointed) << checkpointed.error().message();
    EXPECT_EQ(in_memory(), std::make_pair(uint64_t{0}, uint64_t{0}));
    EXPECT_EQ(direct_sum(table), std::make_pair(false, std::optional<int64_t>(sum_to(130))));
}

}  // namespace
}  // namespace rerazuder::core
