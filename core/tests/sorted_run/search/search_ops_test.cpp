#include <gtest/gtest.h>

#include "core/src/sorted_run/search/column_search_ops.h"
#include "core/src/sorted_run/search/row_search_ops.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "fault/include/testing.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

using namespace testing;
using Q = QueryCondition;

Row row_of(uint64_t id, std::optional<Value> cell) {
    Row row;
    row.row_id = RowId{id};
    if (cell) row.columns[4] = *cell;
    return row;
}

TEST(RowSearchOps, RetainKeepsRowsMatchingEveryConditionInOrder) {
    std::vector<Row> rows = {row_of(1, Value::int64(1)), row_of(2, Value::int64(5)), row_of(3, Value::int64(9)),
                             row_of(4, std::nullopt)};
    const std::vector<Q> conditions = {Q{Q::IsNotNull{4}}, Q{Q::Range{4, 2, 100}}};
    auto kept = retain_matching_rows(rows, conditions, Schema{});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].row_id.value, 2u);
    EXPECT_EQ(kept[1].row_id.value, 3u);
    EXPECT_EQ(retain_matching_rows(rows, {}, Schema{}), rows);
}

TEST(RowSearchOps, ProjectCopiesListedCellsInListOrder) {
    ColumnMap cells;
    cells[3] = Value::int64(30);
    cells[5] = Value::int64(50);
    const uint16_t ids[] = {3, 9, 3};
    const RowCells expected = {{3, Value::int64(30)}, {3, Value::int64(30)}};
    EXPECT_EQ(project_row_cells(ids, cells), expected);
}

class DoubleEveryCell : public ColumnMaskContext {
public:
    void apply_column_masks(RowCells& cells) const override {
        for (auto& [id, v] : cells) {
            if (v.kind() == ValueKind::Int64) v = Value::int64(v.as_int64() * 2);
        }
    }
};

TEST(RowSearchOps, ApproxSumContributions) {
    const std::vector<Row> rows = {row_of(1, Value::int64(7)), row_of(2, Value::float64(1.5)),
                                   row_of(3, Value::bytes({1})), row_of(4, Value::null()), row_of(5, std::nullopt),
                                   row_of(uint64_t{1} << 33, Value::int64(3))};
    const Schema schema;
    EXPECT_EQ(approx_sum_values(rows, {}, schema, uint16_t{4}, nullptr),
              (std::vector<double>{7.0, 1.5, 0, 0, 0, 3.0}));
    EXPECT_EQ(approx_sum_values(rows, {}, schema, std::nullopt, nullptr), std::vector<double>(6, 0.0));

    const RowIdSet empty;
    EXPECT_EQ(approx_sum_values(rows, {&empty, {}, {}}, schema, uint16_t{4}, nullptr), std::vector<double>(6, 0.0));

    // Policies, residual conditions and index-answered sets each filter.
    const RowIdSet admitted = RowIdSet::sorted({1, 2, uint64_t{1} << 33});
    const std::vector<Q> conditions = {Q{Q::IsNotNull{4}}};
    const std::vector<RowIdSet> index_sets = {RowIdSet::sorted({1, uint64_t{1} << 33})};
    EXPECT_EQ(approx_sum_values(rows, {&admitted, conditions, index_sets}, schema, uint16_t{4}, nullptr),
              (std::vector<double>{7.0, 0, 0, 0, 0, 3.0}));

    const DoubleEveryCell masks;
    EXPECT_EQ(approx_sum_values(rows, {}, schema, uint16_t{4}, &masks), (std::vector<double>{14.0, 1.5, 0, 0, 0, 6.0}));
}

TEST(ColumnSearchOps, ColumnsFromValuesTypedBySchemaInInputOrder) {
    Schema schema;
    ColumnDef def;
    def.id = 1;
    def.ty = TypeId(TypeKind::Int64);
    schema.columns = {def};
    ColumnValues values = {{1, {Value::int64(4), Value::null()}},
                           {2, {Value::bytes({9}), Value::int64(5)}},  // unknown to the schema: Bytes
                           {3, {Value::int64(1)}}};                    // not requested
    auto columns = columns_from_values(std::move(values), {1, 2}, schema);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].first, 1);
    EXPECT_EQ(columns[0].second.kind(), NativeKind::Int64);
    EXPECT_EQ(columns[0].second.get(0), Value::int64(4));
    EXPECT_EQ(columns[0].second.get(1), std::nullopt);
    EXPECT_EQ(columns[1].second.kind(), NativeKind::Bytes);
    EXPECT_EQ(columns[1].second.get(0), Value::bytes({9}));
    EXPECT_EQ(columns[1].second.get(1), std::nullopt);
    EXPECT_TRUE(columns_from_values({{1, {Value::int64(1)}}}, {}, schema).empty());
}

TEST(ColumnSearchOps, TakeSelectedRows) {
    const std::vector<Value> v = {Value::int64(10), Value::int64(11), Value::int64(12)};
    const NativeColumns columns = {{1, NativeColumn::from_values(TypeId(TypeKind::Int64), v)}};
    auto all = take_selected_rows(columns, true, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->front().second.rows(), 3u);
    const std::size_t picks[] = {2, 0, 2};
    auto some = take_selected_rows(columns, false, picks);
    ASSERT_TRUE(some);
    EXPECT_EQ(some->front().second.get(0), Value::int64(12));
    EXPECT_EQ(some->front().second.get(1), Value::int64(10));
    EXPECT_EQ(some->front().second.rows(), 3u);
    auto none = take_selected_rows(columns, false, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->front().second.rows(), 0u);
}

TEST(ColumnSearchOps, PageTasksDecodeOnePageAndRefuseUnknownPages) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    ASSERT_TRUE(write_run_at(dir.at("t.sr"), options_for(schema), sample_rows(4)));
    const uint64_t page_rows[] = {4};
    const TypeId int64(TypeKind::Int64);
    {
        auto run = open_run(dir.at("t.sr"), schema);
        ASSERT_TRUE(run) << describe(run.error());
        ASSERT_NE(run->map(), nullptr);
        for (auto task : {decode_page_task(*run, 1, int64, page_rows, 0), cached_page_task(*run, int64, 1, page_rows, 0)}) {
            ASSERT_TRUE(task) << describe(task.error());
            EXPECT_EQ(task->rows(), 4u);
            EXPECT_EQ(task->get(3), Value::int64(30));
        }
        // A page without a row count is a caller's bug, not a data error.
        EXPECT_THROW((void)decode_page_task(*run, 1, int64, {}, 0), platform::InvariantFailure);
        EXPECT_THROW((void)cached_page_task(*run, int64, 1, {}, 0), platform::InvariantFailure);
    }
    fault::testing::InjectionScope injection;
    fault::testing::arm("sorted_run.map.read", fault::FailAction{});
    auto unmapped = open_run(dir.at("t.sr"), schema);
    ASSERT_TRUE(unmapped) << describe(unmapped.error());
    ASSERT_EQ(unmapped->map(), nullptr);
    for (auto task : {decode_page_task(*unmapped, 1, int64, page_rows, 0),
                      cached_page_task(*unmapped, int64, 1, page_rows, 0)}) {
        ASSERT_FALSE(task);
        EXPECT_EQ(task.error().message(), "invalid argument: parallel page decode requires an mmap-backed run");
    }
}

}  // namespace
}  // namespace rerazuder::core
