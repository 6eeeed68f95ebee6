// Which rows a text equality lets a column gather leave out, and that the
// gather then holds the other rows' cells, in their order, across blocks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/row.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/text_cell_filter.h"

namespace rerazuder::core {
namespace {

Value text(std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); }

TEST(TextCellFilterTest, LeavesOutOnlyValidTextThatDiffers) {
    const TextCellEquals open{2, "open"};
    struct Case {
        const char* what;
        ColumnMap cells;
        bool passed_over;
    };
    const std::vector<Case> cases = {
        {"equal text", {{1, Value::int64(1)}, {2, text("open")}}, false},
        {"other text", {{2, text("closed")}}, true},
        {"a prefix", {{2, text("ope")}}, true},
        {"longer", {{2, text("opens")}}, true},
        {"empty text", {{2, text("")}}, true},
        {"null cell", {{2, Value::null()}}, false},
        {"no cell", {{1, text("closed")}}, false},
        {"another kind", {{2, Value::int64(4)}}, false},
        {"invalid UTF-8", {{2, Value::bytes({0xff, 0x6f})}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(open.passes_over(c.cells), c.passed_over) << c.what;
    const std::vector<TextCellEquals> both = {open, TextCellEquals{1, "x"}};
    EXPECT_TRUE(passed_over(both, ColumnMap{{1, text("y")}, {2, text("open")}}));
    EXPECT_FALSE(passed_over(both, ColumnMap{{1, text("x")}, {2, text("open")}}));
    EXPECT_FALSE(passed_over({}, ColumnMap{{2, text("closed")}}));
}

TEST(TextCellFilterTest, GatherKeepsTheOtherRowsInOrderAcrossBlocks) {
    // More rows than one block of the gather, every third one kept, some
    // with their columns in another shape than the rest.
    std::vector<Row> rows(200);
    std::vector<int64_t> expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].row_id = RowId{i + 1};
        const bool kept = i % 3 == 0;
        rows[i].columns = i % 7 == 0 ? ColumnMap{{1, Value::int64(static_cast<int64_t>(i))}, {2, text(kept ? "k" : "d")}}
                                     : ColumnMap{{1, Value::int64(static_cast<int64_t>(i))}, {2, text(kept ? "k" : "d")},
                                                 {3, Value::float64(0.5)}};
        if (kept) expected.push_back(static_cast<int64_t>(i));
    }
    std::vector<const Row*> pointers;
    for (const Row& row : rows) pointers.push_back(&row);
    for (const std::vector<ProjectedColumn>& projected :
         {std::vector<ProjectedColumn>{{1, TypeId{TypeKind::Int64}}, {2, TypeId{TypeKind::Bytes}}},
          std::vector<ProjectedColumn>{{1, TypeId{TypeKind::Int64}}, {3, TypeId{TypeKind::Float64}}}}) {
        RowColumnsGather gather(projected, rows.size(), {TextCellEquals{2, "k"}});
        gather.append(std::span<const Row* const>(pointers).first(70));
        gather.append(std::span<const Row* const>(pointers).subspan(70));
        const std::vector<NativeColumn> columns = std::move(gather).finish();
        ASSERT_EQ(columns.size(), 2u);
        ASSERT_EQ(columns[0].rows(), expected.size());
        ASSERT_EQ(columns[1].rows(), expected.size());
        for (std::size_t r = 0; r < expected.size(); ++r) {
            EXPECT_EQ(columns[0].get(r), Value::int64(expected[r])) << r;
            const std::optional<Value> second = columns[1].get(r);
            if (projected[1].column_id == 2) {
                EXPECT_EQ(second, text("k")) << r;
            } else if (expected[r] % 7 == 0) {
                EXPECT_FALSE(second) << r;  // no cell: null
            } else {
                EXPECT_EQ(second, Value::float64(0.5)) << r;
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
