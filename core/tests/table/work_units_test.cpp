// Candidate rows of a scored query are paid for before they are read: one
// unit per row and schema column, refused whole when the budget is short.

#include <limits>

#include <gtest/gtest.h>

#include "core/src/table/exact_top_k.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

class WorkUnitsTest : public ::testing::Test {
protected:
    WorkUnitsTest() {
        for (uint16_t id = 3; id <= 5; ++id) {
            ColumnDef column;
            column.id = id;
            column.name = "c" + std::to_string(id);
            column.ty = TypeId(TypeKind::Int64);
            column.flags.bits = ColumnFlags::kNullable;
            f.table.mutable_identity(table_internal).schema.columns.push_back(column);
        }
        f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}, {4, 1, 40}});
    }

    TableFixture f;
    const std::vector<uint64_t> ids{1, 3, 4};
};

TEST_F(WorkUnitsTest, ThreeRowsOfFiveColumnsCostFifteen) {
    const AiQueryBudget exact(new_cancellation_scope(std::nullopt), 15, 10);
    auto rows = charge_work_units(f.table, ids, std::vector<uint16_t>{2}, {{}, 1}, exact);
    ASSERT_TRUE(rows) << describe(rows.error());
    EXPECT_EQ(exact.work_remaining(), 0u);
    ASSERT_EQ(rows->size(), 3u);
    for (const Row& row : *rows) {
        EXPECT_EQ(row.columns.size(), 1u) << "only the selected column is kept";
        EXPECT_EQ(row.columns.at(2).as_int64(), static_cast<int64_t>(row.row_id.value) * 10);
    }

    const AiQueryBudget short_by_one(new_cancellation_scope(std::nullopt), 14, 10);
    auto refused = charge_work_units(f.table, ids, std::nullopt, {{}, 1}, short_by_one);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::WorkBudgetExceeded);
    EXPECT_EQ(short_by_one.work_remaining(), 14u) << "a refused charge takes nothing";
    auto smaller = charge_work_units(f.table, {2}, std::nullopt, {{}, 1}, short_by_one);
    ASSERT_TRUE(smaller) << describe(smaller.error());
    EXPECT_EQ(short_by_one.work_remaining(), 9u);
    EXPECT_EQ(smaller->at(0).columns.size(), 5u) << "no selection keeps every cell the run holds";
}

TEST_F(WorkUnitsTest, ACancelledQueryIsRefusedBeforeAnythingIsCharged) {
    const AiQueryBudget budget(new_cancellation_scope(std::nullopt), 100, 10);
    budget.cancel();
    auto refused = charge_work_units(f.table, ids, std::nullopt, {{}, 1}, budget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(budget.work_remaining(), 100u);
}

TEST(WorkUnitsOfTest, SaturatesInsteadOfWrapping) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(work_units_of(3, 5), 15u);
    EXPECT_EQ(work_units_of(0, 5), 0u);
    EXPECT_EQ(work_units_of(kMax / 5 + 1, 5), kMax);
    EXPECT_EQ(work_units_of(kMax, 0), 0u);
}

}  // namespace
}  // namespace rerazuder::core::testing
