// rtree_rects over rows given directly: which filters it takes as exact,
// and the rows a scan keeps for hidden bounds and rtree_intersects calls.

#include "query/src/modules/rtree_rects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/include/execution.h"

namespace rerazuder::query::external {
namespace {

plan::Expr column_ref(std::uint32_t column) {
    return plan::Expr{plan::ColumnRef{0, column}, plan::float64_type()};
}
plan::Expr number(double value) {
    return plan::Expr{plan::Literal{plan::Value{value}, std::nullopt}, plan::float64_type()};
}
plan::Expr compare(plan::BinaryOp op, std::uint32_t column, double value) {
    return plan::Expr{plan::Binary{op, sql::Box<plan::Expr>(column_ref(column)), sql::Box<plan::Expr>(number(value))},
                      plan::boolean_type()};
}
// Columns: id 0, min_x 1, max_x 2, min_y 3, max_y 4, query_min_x 5 ... query_max_y 8.
plan::Expr bound(std::uint32_t query_column, double value) { return compare(plan::BinaryOp::Eq, query_column, value); }
plan::Expr intersects(double x0, double x1, double y0, double y1) {
    plan::Call call;
    call.name = "rtree_intersects";
    for (std::uint32_t column : {1U, 2U, 3U, 4U}) call.args.push_back(column_ref(column));
    for (double value : {x0, x1, y0, y1}) call.args.push_back(number(value));
    return plan::Expr{std::move(call), plan::boolean_type()};
}

class RTreeRectsTable : public ::testing::Test {
protected:
    void SetUp() override {
        auto declared = make_rtree_rects_module()->declare();
        ASSERT_TRUE(declared);
        const auto row = [](std::int64_t id, core::Value x0, core::Value x1, core::Value y0, core::Value y1) {
            ExternalRow cells;
            cells[1] = core::Value::int64(id);
            cells[2] = std::move(x0);
            cells[3] = std::move(x1);
            cells[4] = std::move(y0);
            cells[5] = std::move(y1);
            return cells;
        };
        const auto f = [](double v) { return core::Value::float64(v); };
        // 3 has integer bounds, 4 an infinite one, 5 a null one.
        table_ = make_rtree_rects_table(
            declared->schema, {row(1, f(0), f(10), f(0), f(10)), row(2, f(20), f(30), f(20), f(30)),
                               row(3, core::Value::int64(4), core::Value::int64(6), core::Value::int64(4),
                                   core::Value::int64(6)),
                               row(4, f(0), f(std::numeric_limits<double>::infinity()), f(0), f(1)),
                               row(5, core::Value::null(), f(1), f(0), f(1))});
    }

    std::vector<std::int64_t> ids(const std::vector<plan::Expr>& filters) {
        ModuleScanRequest request;
        for (const plan::Expr& filter : filters) request.filter_exprs.push_back(&filter);
        auto result = table_->scan(request, scope_);
        EXPECT_TRUE(result) << to_string(result.error());
        std::vector<std::int64_t> out;
        if (!result) return out;
        for (const auto& batch : result->batches) {
            for (std::size_t row = 0; row < batch->num_rows(); ++row) {
                out.push_back(batch->column(0)->values<std::int64_t>()[row]);
            }
        }
        return out;
    }

    std::shared_ptr<const ExternalTable> table_;
    core::CancellationScope scope_ = core::new_cancellation_scope(std::nullopt);
};

TEST_F(RTreeRectsTable, TakesBoundEqualitiesAndIntersectsCallsAsExactFilters) {
    const std::vector<plan::Expr> filters = {bound(5, 3), intersects(0, 1, 0, 1), compare(plan::BinaryOp::Gt, 5, 3),
                                             compare(plan::BinaryOp::Eq, 0, 1)};
    ModuleScanRequest request;
    for (const plan::Expr& filter : filters) request.filter_exprs.push_back(&filter);
    auto plan = table_->plan(request, scope_);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->filter_support, (std::vector<FilterSupport>{kFilterExact, kFilterExact, kFilterUnsupported,
                                                                kFilterUnsupported}));
}

TEST_F(RTreeRectsTable, KeepsTheRowsThatMeetEveryRectangle) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<plan::Expr> filters;
        std::vector<std::int64_t> ids;
    };
    std::vector<Case> cases;
    cases.push_back({"no filter: every finite row, in state order", {}, {1, 2, 3}});
    cases.push_back({"corners touch", {bound(5, 10), bound(6, 20), bound(7, 10), bound(8, 20)}, {1, 2}});
    cases.push_back({"the same through rtree_intersects", {intersects(10, 20, 10, 20)}, {1, 2}});
    cases.push_back({"integer bounds match as doubles", {intersects(5, 5, 5, 5)}, {1, 3}});
    cases.push_back({"disjoint calls", {intersects(0, 1, 0, 1), intersects(25, 26, 25, 26)}, {}});
    cases.push_back({"a bound and a call both apply", {bound(5, 5), intersects(0, 100, 0, 5)}, {1, 3}});
    cases.push_back({"a NaN bound", {bound(5, nan)}, {}});
    cases.push_back({"an infinite bound does not restrict", {bound(6, std::numeric_limits<double>::infinity())},
                     {1, 2, 3}});
    for (const Case& c : cases) EXPECT_EQ(ids(c.filters), c.ids) << c.what;
}

}  // namespace
}  // namespace rerazuder::query::external
