#include "kit-core/src/schema/query_expr.h"

#include <gtest/gtest.h>

namespace rerazuder::kit {
namespace {

TEST(KitQueryExprTest, NameLookups) {
    EXPECT_EQ(expr_variant_index("column").value(), ExprKind::ColumnRef);
    EXPECT_EQ(expr_variant_index("not_exists").value(), ExprKind::NotExists);
    EXPECT_EQ(expr_variant_index("bytes_prefix").value(), ExprKind::BytesPrefix);
    auto unknown = expr_variant_index("Eq");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find("unknown variant `Eq`, expected one of `column`, `literal`"),
              std::string::npos);
    EXPECT_NE(unknown.error().message.find("`exists`, `not_exists`"), std::string::npos);
    EXPECT_EQ(literal_kind_index("json").value(), LiteralKind::Json);
    EXPECT_FALSE(literal_kind_index("NULL"));
    EXPECT_EQ(aggregate_func_index("avg").value(), AggregateFunc::Avg);
    EXPECT_FALSE(aggregate_func_index("total"));
    EXPECT_EQ(join_query_field_index("offset"), JoinQueryField::offset);
    EXPECT_EQ(join_query_field_index("Table"), JoinQueryField::ignore);

    std::vector<ExprKind> pairs;
    for (std::size_t i = 0; i < kExprNames.size(); ++i) {
        if (is_pair_expr(static_cast<ExprKind>(i))) pairs.push_back(static_cast<ExprKind>(i));
    }
    EXPECT_EQ(pairs.size(), 12u);
    EXPECT_EQ(pairs.front(), ExprKind::Eq);
    EXPECT_EQ(pairs.back(), ExprKind::InSubquery);
}

TEST(KitQueryExprTest, SubselectsCompareByValue) {
    Select inner;
    inner.table = "t";
    Expr a;
    a.kind = ExprKind::Exists;
    a.select = std::make_shared<const Select>(inner);
    Expr b = a;
    b.select = std::make_shared<const Select>(inner);
    EXPECT_EQ(a, b);
    inner.limit = 1;
    b.select = std::make_shared<const Select>(inner);
    EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace rerazuder::kit
