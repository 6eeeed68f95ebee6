#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "core/src/commit/commit_table_handles.h"
#include "core/src/commit/row_preparation.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

// Counts the rebuilds and publications a table's index loading asks for.
class CountingMaintenance : public TableIndexMaintenance {
public:
    Result<void> rebuild_table_indexes(TableEngine&) const override {
        ++rebuilds;
        return {};
    }
    void publish_global_index(TableEngine&) const override { ++publications; }

    mutable int rebuilds = 0;
    mutable int publications = 0;
};

TEST(CommitPreparation, RowIdsRunUpToTheLargestValidIdAndThenStop) {
    testing::TableFixture fixture;
    fixture.table.reserve_row_ids_below(kLargestRowId);
    auto last = fixture.table.allocate_row_id();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, kLargestRowId);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto refused = fixture.table.allocate_row_id();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), ErrorKind::Full);
        EXPECT_EQ(refused.error().text(), "row-id namespace exhausted");
        EXPECT_EQ(fixture.table.memory().next_row_id, kLargestRowId + 1);
    }
}

TEST(CommitPreparation, AnUpdateBecomesADeleteAndAnInsertInPlace) {
    const std::vector<Cell> cells = {Cell{1, Value::int64(5)}};
    std::vector<StagedWrite> writes = {StagedWrite{1, staged_op::Insert{cells}},
                                       StagedWrite{2, staged_op::Update{cells, {1}, 9}},
                                       StagedWrite{2, staged_op::Truncate{}}};
    auto normalized = normalize_updates(writes, nullptr);
    ASSERT_TRUE(normalized.has_value());
    const std::vector<StagedWrite> expected = {StagedWrite{1, staged_op::Insert{cells}},
                                               StagedWrite{2, staged_op::Delete{9}},
                                               StagedWrite{2, staged_op::Insert{cells}},
                                               StagedWrite{2, staged_op::Truncate{}}};
    EXPECT_EQ(*normalized, expected);
}

TEST(CommitPreparation, InsertedRowIdsFollowTheWriteOrderOnceTheListIsGivenUp) {
    constexpr std::uint64_t kA = 1;
    constexpr std::uint64_t kB = 2;
    const auto insert = [](std::uint64_t table) { return StagedWrite{table, staged_op::Insert{}}; };
    const auto remove = [](std::uint64_t table, std::uint64_t row) { return StagedWrite{table, staged_op::Delete{row}}; };
    struct Case {
        std::vector<StagedWrite> writes;
        std::map<std::uint64_t, std::vector<std::uint64_t>> prepared;
        std::vector<InsertStretch> stretches;
        std::vector<std::uint64_t> ids;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}, {}},
        // Tables interleaved; a delete between two inserts of a table does
        // not part them, an insert of another table does.
        {{insert(kA), insert(kB), insert(kA), remove(kA, 9), insert(kA), StagedWrite{kB, staged_op::Truncate{}},
          insert(kB)},
         {{kA, {10, 11, 12}}, {kB, {20, 21}}},
         {{kA, 1}, {kB, 1}, {kA, 2}, {kB, 1}},
         {10, 20, 11, 12, 21}},
        // Inserts past their table's prepared ids give none.
        {{insert(kA), insert(kA), insert(kA), insert(kB)}, {{kA, {10}}, {kB, {20}}}, {{kA, 3}, {kB, 1}}, {10, 20}},
    };
    for (const Case& c : cases) {
        const std::vector<InsertStretch> stretches = insert_stretches_of(c.writes);
        EXPECT_EQ(stretches, c.stretches);
        EXPECT_EQ(collect_inserted_row_ids(stretches, c.prepared), c.ids);
    }
}

TEST(CommitPreparation, IndexLoadingHonoursTheScopeAndSkipsLoadedTables) {
    testing::TableFixture fixture;
    CountingMaintenance maintenance;

    fixture.table.mark_indexes_stale();
    const CancellationScope cancelled = new_cancellation_scope(std::nullopt);
    cancelled.cancel();
    auto refused = ensure_indexes_loaded_cancellable(fixture.table, maintenance, cancelled);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(maintenance.rebuilds, 0);
    EXPECT_FALSE(fixture.table.indexes_ready());

    const CancellationScope live = new_cancellation_scope(std::nullopt);
    ASSERT_TRUE(ensure_indexes_loaded_cancellable(fixture.table, maintenance, live).has_value());
    EXPECT_TRUE(fixture.table.indexes_ready());
    ASSERT_TRUE(ensure_indexes_loaded_cancellable(fixture.table, maintenance, live).has_value());
    EXPECT_EQ(maintenance.rebuilds, 1);
    EXPECT_EQ(maintenance.publications, 1);
}

}  // namespace
}  // namespace rerazuder::core
