/*
 * Builds filter expressions by hand, passes them to the pushdown functions and compares the
 * resulting index conditions as text. A shared Table supplies column names, types and indexes;
 * small helpers refer to its columns by position, while the expected texts show column ids. Most
 * tests collect their cases in a list and run them in one loop, with "none" standing for a filter
 * that yields no condition. The later tests check how session and attached tables classify the
 * same kinds of filter, and how literals convert to engine values.
 */
#include "query/src/providers/filter_pushdown.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "query/tests/providers/condition_text.h"
#include "query/tests/providers/ir_builders.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::providers {
namespace {

using namespace test;
using plan::BinaryOp;
using plan::TypeKind;

// The two ends of the Int64 range are where a strict comparison cannot step to a neighbouring
// value.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

core::IndexDef index_on(std::uint16_t column_id, core::IndexKind kind) {
    core::IndexDef index;
    index.name = "ix" + std::to_string(column_id);
    index.column_id = column_id;
    index.kind = kind;
    return index;
}

// Positions: 0 id Int64 pk (1), 1 n Int64 (2), 2 x Float64 (3), 3 c Bytes (4)
// with a bitmap index, 4 name Bytes (5) with an FM index, 5 emb
// Embedding{2} (6), 6 sp Bytes (7), 7 small Int32 (8).
struct Table {
    core::Schema schema;
    std::vector<std::string> names;

    // Extra indexes are appended to the two standard ones, so a test can put a bitmap on a column
    // that normally has none and see the outcome change.
    explicit Table(std::vector<core::IndexDef> extra = {}) {
        schema.columns = {column(1, "id", type(core::TypeKind::Int64), true),
                          column(2, "n", type(core::TypeKind::Int64)),
                          column(3, "x", type(core::TypeKind::Float64)),
                          column(4, "c", type(core::TypeKind::Bytes)),
                          column(5, "name", type(core::TypeKind::Bytes)),
                          column(6, "emb", core::TypeId::embedding(2)),
                          column(7, "sp", type(core::TypeKind::Bytes)),
                          column(8, "small", type(core::TypeKind::Int32))};
        schema.indexes = {index_on(4, core::IndexKind::Bitmap), index_on(5, core::IndexKind::FmIndex)};
        for (auto& index : extra) schema.indexes.push_back(std::move(index));
        // names follows the order of schema.columns, so one position selects the same column in
        // both.
        for (const auto& def : schema.columns) names.push_back(def.name);
    }
    FilterColumns columns() const { return FilterColumns{names, schema}; }
};

const plan::DataType i64 = of(TypeKind::Int64);
const plan::DataType f64 = of(TypeKind::Float64);
const plan::DataType utf8 = of(TypeKind::Utf8);

// Positions count from 0 and column ids from 1: n() is position 1 but appears as column 2 in the
// expected texts.
Expr id() { return col(0, i64); }
Expr n() { return col(1, i64); }
Expr x() { return col(2, f64); }
Expr c() { return col(3, utf8); }
Expr name() { return col(4, utf8); }

// The label is printed when a case fails, and expected is compared with the output of describe.
struct Case {
    std::string label;
    Expr filter;
    std::string expected;
};

TEST(FilterPushdownTest, RecognisesTheComparisonShapes) {
    const Table table;
    std::vector<Case> cases;
    // The key is printed as the eight bytes of the Int64 in hex, most significant first.
    cases.push_back({"id = 5", eq(id(), int_lit(5)), "Pk(0000000000000005)"});
    // With the literal on the left the comparison is turned round: 5 < n means n > 5, and the
    // inclusive integer range starts at 6.
    cases.push_back({"5 < n", binary(BinaryOp::Lt, int_lit(5), n()), "Range(2,6..MAX)"});
    cases.push_back({"n >= 5", binary(BinaryOp::GtEq, n(), int_lit(5)), "Range(2,5..MAX)"});
    cases.push_back({"n != 5", binary(BinaryOp::NotEq, n(), int_lit(5)), "none"});
    // Nothing lies above MAX, so adding one would overflow. The range comes out reversed, from MAX
    // down to MIN, and a lower bound above the upper one holds no value. The case for n < MIN
    // gives the same range.
    cases.push_back({"n > MAX", binary(BinaryOp::Gt, n(), int_lit(kMax)), "Range(2,MAX..MIN)"});
    cases.push_back({"n < MIN", binary(BinaryOp::Lt, n(), int_lit(kMin)), "Range(2,MAX..MIN)"});
    // By contrast this range is not empty: it holds the single value MIN.
    cases.push_back({"n <= MIN", binary(BinaryOp::LtEq, n(), int_lit(kMin)), "Range(2,MIN..MIN)"});
    // An unsigned literal above 2^63 - 1 arrives as its bit pattern.
    cases.push_back({"n > u64 max", binary(BinaryOp::Gt, n(), int_lit(-1, of(TypeKind::UInt64))), "none"});
    // An unsigned literal that fits Int64 behaves like a signed one, so n > 7 starts at 8.
    cases.push_back({"n > u64 7", binary(BinaryOp::Gt, n(), int_lit(7, of(TypeKind::UInt64))), "Range(2,8..MAX)"});
    // Float ranges keep the bound and mark it open or closed, where integer ranges step by one. A
    // round bracket leaves 2.5 out and a square one takes the bound in.
    cases.push_back({"x < 2.5", binary(BinaryOp::Lt, x(), float_lit(2.5)), "RangeF64(3,[-inf..2.5))"});
    cases.push_back({"x > 2.5", binary(BinaryOp::Gt, x(), float_lit(2.5)), "RangeF64(3,(2.5..inf])"});
    cases.push_back({"x between", between(x(), float_lit(1.0), float_lit(2.0)), "RangeF64(3,[1..2])"});
    // NOT BETWEEN would need two separate ranges, and no condition is produced for it.
    cases.push_back({"x not between", between(x(), float_lit(1.0), float_lit(2.0), true), "none"});
    cases.push_back({"n between", between(n(), int_lit(1), int_lit(9)), "Range(2,1..9)"});
    // Equality on x needs an index, although the range cases above work on the same column without
    // one.
    cases.push_back({"x = 1.5 (no index)", eq(x(), float_lit(1.5)), "none"});
    // With a bitmap on x the equality is recognised, and its key is the bit pattern of the double:
    // 1.5 is 3ff8000000000000.
    const Table float_key({index_on(3, core::IndexKind::Bitmap)});
    EXPECT_EQ(describe(filter_to_index_predicate(eq(x(), float_lit(1.5)), float_key.columns())),
              "BitmapEq(3,3ff8000000000000)");
    // 0.0 equals -0.0 in SQL but not by key bytes.
    EXPECT_EQ(describe(filter_to_index_predicate(eq(x(), float_lit(-0.0)), float_key.columns())), "none");
    cases.push_back({"n IS NULL", is_null(n()), "IsNull(2)"});
    cases.push_back({"id IS NOT NULL", is_null(id(), true), "IsNotNull(1)"});
    // NaN reads as NULL in SQL, not in the engine.
    cases.push_back({"x IS NULL", is_null(x()), "none"});
    cases.push_back({"x IS NOT NULL", is_null(x(), true), "none"});
    // Both sides are columns, so there is no literal to look up.
    cases.push_back({"n = id", eq(n(), id()), "none"});
    // A widening cast keeps every value; a narrowing or converting one not.
    cases.push_back({"CAST(small AS BIGINT) > 5",
                     binary(BinaryOp::Gt, cast(col(7, of(TypeKind::Int32)), i64), int_lit(5)), "Range(8,6..MAX)"});
    cases.push_back({"CAST(x AS BIGINT) = 5", eq(cast(x(), i64), int_lit(5)), "none"});
    cases.push_back({"CAST(id AS TEXT) = '5'", eq(cast(id(), utf8), text_lit("5")), "none"});
    // Inside the loop c names the current case and hides the c() column helper.
    for (const Case& c : cases) {
        EXPECT_EQ(describe(filter_to_index_predicate(c.filter, table.columns())), c.expected) << c.label;
    }
}

TEST(FilterPushdownTest, BitmapAndFmIndexesAnswerListsChainsAndLike) {
    const Table table;
    std::vector<Case> cases;
    cases.push_back({"c = 'a'", eq(c(), text_lit("a")), "BitmapEq(4,61)"});
    // The chain becomes one list, and the side on which the literal stands does not matter. Values
    // come out last operand first, so a, b, c gives 63, 62, 61 in hex; a change in how the tree is
    // walked would alter this text.
    cases.push_back({"c = 'a' OR c = 'b' OR c = 'c'",
                     either(either(eq(c(), text_lit("a")), eq(c(), text_lit("b"))), eq(text_lit("c"), c())),
                     "BitmapIn(4,[63,62,61])"});
    // Every part of an OR chain has to name the same column. The next case does, but name has an
    // FM index and no bitmap, so it fails too.
    cases.push_back({"c = 'a' OR name = 'b'", either(eq(c(), text_lit("a")), eq(name(), text_lit("b"))), "none"});
    cases.push_back({"name = 'a' OR name = 'b'", either(eq(name(), text_lit("a")), eq(name(), text_lit("b"))),
                     "none"});
    // Duplicates are kept in the list, not merged.
    cases.push_back({"c IN ('a', 'a')", in_list(c(), {text_lit("a"), text_lit("a")}), "BitmapIn(4,[61,61])"});
    cases.push_back({"c NOT IN ('a')", in_list(c(), {text_lit("a")}, true), "none"});
    // A list needs a bitmap index, which n lacks.
    cases.push_back({"n IN (1)", in_list(n(), {int_lit(1)}), "none"});
    // A pattern with literal text followed by one final percent sign becomes a prefix lookup on
    // the bitmap column.
    cases.push_back({"c LIKE 'abc%'", like(c(), "abc%"), "BytesPrefix(4,abc)"});
    cases.push_back({"c LIKE 'abc%' ESCAPE", like(c(), "abc%", plan::LikeKind::Like, false, true), "none"});
    cases.push_back({"c ILIKE 'abc%'", like(c(), "abc%", plan::LikeKind::ILike), "none"});
    cases.push_back({"c NOT LIKE 'abc%'", like(c(), "abc%", plan::LikeKind::Like, true), "none"});
    // The underscore matches any character, so the text before the percent sign is no fixed
    // prefix.
    cases.push_back({"c LIKE 'a_c%'", like(c(), "a_c%"), "none"});
    // On the FM column the same pattern still helps: any match must contain c, so that piece is
    // searched for.
    cases.push_back({"name LIKE 'a_c%'", like(name(), "a_c%"), "Fm(5,c)"});
    // Both literal pieces are required here, where a single piece gives a plain Fm condition.
    cases.push_back({"name LIKE '%alpha%beta%'", like(name(), "%alpha%beta%"), "FmAll(5,[alpha,beta])"});
    cases.push_back({"name LIKE '%alpha%'", like(name(), "%alpha%"), "Fm(5,alpha)"});
    // Between the wildcards there is no text to search for.
    cases.push_back({"name LIKE '%%'", like(name(), "%%"), "none"});
    // The pattern equals that of the %alpha% case above; the escape alone is enough to reject it.
    cases.push_back({"name LIKE 'x' ESCAPE", like(name(), "%alpha%", plan::LikeKind::Like, false, true), "none"});
    for (const Case& c : cases) {
        EXPECT_EQ(describe(filter_to_index_predicate(c.filter, table.columns())), c.expected) << c.label;
    }
    // With a bitmap on the key column the equality uses the bitmap, where the standard table
    // answers id = 5 with Pk.
    const Table pk_bitmap({index_on(1, core::IndexKind::Bitmap)});
    EXPECT_EQ(describe(filter_to_index_predicate(eq(id(), int_lit(5)), pk_bitmap.columns())),
              "BitmapEq(1,0000000000000005)");
}

TEST(FilterPushdownTest, SearchCallsParseTheirVectorTexts) {
    const Table table;
    const Expr emb = col(5, plan::DataType::fixed_size_list_float32(2));
    const Expr sp = col(6, utf8);
    std::vector<Case> cases;
    cases.push_back({"ann", call("ann_search", {emb, text_lit("[0.5, 0.25]"), int_lit(10)}), "Ann(6,k=10,[0.5,0.25])"});
    // The function name matches in any letter case, and k may be an Int32 literal. The vector has
    // one element although emb holds two, so its length is not compared with the column here.
    cases.push_back({"ANN", call("ANN_SEARCH", {emb, text_lit("[1]"), int_lit(3, of(TypeKind::Int32))}),
                     "Ann(6,k=3,[1])"});
    // This and the next four cases each break one rule: k must not be negative, the text must be a
    // JSON array with nothing after it, there must be three arguments, and k must be an integer.
    cases.push_back({"k -1", call("ann_search", {emb, text_lit("[1]"), int_lit(-1)}), "none"});
    cases.push_back({"not an array", call("ann_search", {emb, text_lit("{\"a\":1}"), int_lit(1)}), "none"});
    cases.push_back({"trailing", call("ann_search", {emb, text_lit("[1] x"), int_lit(1)}), "none"});
    cases.push_back({"two args", call("ann_search", {emb, text_lit("[1]")}), "none"});
    cases.push_back({"k float", call("ann_search", {emb, text_lit("[1]"), float_lit(1.0)}), "none"});
    // Each inner array is a pair of index and weight, so [1,0.5] is printed as 1:0.5. Three
    // elements or a negative index reject the whole call.
    cases.push_back({"sparse", call("sparse_match", {sp, text_lit("[[1,0.5],[2,0.25]]"), int_lit(3)}),
                     "Sparse(7,k=3,[1:0.5,2:0.25])"});
    cases.push_back({"sparse triple", call("sparse_match", {sp, text_lit("[[1,0.5,3]]"), int_lit(3)}), "none"});
    cases.push_back({"sparse negative", call("sparse_match", {sp, text_lit("[[-1,0.5]]"), int_lit(3)}), "none"});
    for (const Case& c : cases) {
        std::optional<core::QueryCondition> got = match_ann_search_call(c.filter, table.columns());
        // The sparse matcher runs only when the first one finds nothing, so one loop serves both
        // functions.
        if (!got) got = match_sparse_match_call(c.filter, table.columns());
        EXPECT_EQ(describe(got), c.expected) << c.label;
    }
    std::vector<Expr> filters;
    filters.push_back(eq(id(), int_lit(1)));
    filters.push_back(call("ann_search", {emb, text_lit("[1]"), int_lit(2)}));
    // This filter yields no condition and is skipped, while the other two keep their order.
    // ann_search_conditions then drops the key lookup as well.
    filters.push_back(binary(BinaryOp::NotEq, n(), int_lit(1)));
    EXPECT_EQ(describe(index_conditions(filters, table.columns())), "Pk(0000000000000001) Ann(6,k=2,[1])");
    EXPECT_EQ(describe(ann_search_conditions(filters, table.columns())), "Ann(6,k=2,[1])");
}

TEST(FilterPushdownTest, SessionTablesPreselectOnUnmaskedReadableColumnsOnly) {
    const Table table;
    const Expr emb = col(5, plan::DataType::fixed_size_list_float32(2));
    // These are column ids, not positions: id, n and c are listed, and x, with id 3, is left out.
    const std::vector<std::uint16_t> unmasked = {1, 2, 4};
    using binder::FilterClass;
    EXPECT_EQ(classify_session_filter(eq(id(), int_lit(5)), table.columns(), unmasked), FilterClass::Inexact);
    EXPECT_EQ(classify_session_filter(eq(c(), text_lit("a")), table.columns(), unmasked), FilterClass::Inexact);
    // x (3) is masked or unreadable: its raw value never decides the rows.
    EXPECT_EQ(classify_session_filter(binary(BinaryOp::Gt, x(), float_lit(1)), table.columns(), unmasked),
              FilterClass::Unsupported);
    // n is in the list, but an inequality has no index condition, so being readable is not enough.
    EXPECT_EQ(classify_session_filter(binary(BinaryOp::NotEq, n(), int_lit(1)), table.columns(), unmasked),
              FilterClass::Unsupported);
    // The list is empty here and the search call is still Exact, so its class does not depend on
    // the unmasked columns.
    EXPECT_EQ(classify_session_filter(call("ann_search", {emb, text_lit("[1]"), int_lit(2)}), table.columns(), {}),
              FilterClass::Exact);

    // The bitmap equality that is only Inexact for a session table is Exact for an attached one,
    // which takes no list of unmasked columns. The LIKE search stays Inexact even there.
    EXPECT_EQ(classify_attached_filter(eq(c(), text_lit("a")), table.columns()), FilterClass::Exact);
    EXPECT_EQ(classify_attached_filter(like(name(), "%alpha%"), table.columns()), FilterClass::Inexact);
    EXPECT_EQ(classify_attached_filter(binary(BinaryOp::NotEq, n(), int_lit(1)), table.columns()),
              FilterClass::Unsupported);
    EXPECT_EQ(classify_attached_filter(call("sparse_match", {col(6, utf8), text_lit("[[1,1]]"), int_lit(2)}),
                                       table.columns()),
              FilterClass::Exact);
}

TEST(FilterPushdownTest, LiteralConversions) {
    EXPECT_EQ(filter_literal_to_i64(int_lit(4, of(TypeKind::UInt32))), 4);
    // A date converts to its stored integer unchanged.
    EXPECT_EQ(filter_literal_to_i64(int_lit(19000, of(TypeKind::Date32))), 19000);
    // An unsigned literal converts up to the largest Int64. The -1 below is the bit pattern of
    // 2^64 - 1, which does not fit, so no value comes back.
    EXPECT_EQ(filter_literal_to_i64(int_lit(kMax, of(TypeKind::UInt64))), kMax);
    EXPECT_FALSE(filter_literal_to_i64(int_lit(-1, of(TypeKind::UInt64))));
    EXPECT_FALSE(filter_literal_to_i64(float_lit(1.0)));
    EXPECT_FALSE(filter_literal_to_i64(null_lit(i64)));
    // A boolean literal is held as the integer 1, and its declared type makes the result a Bool
    // and not an Int64.
    auto flag = filter_literal_to_value(int_lit(1, of(TypeKind::Boolean)));
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->kind(), core::ValueKind::Bool);
    // A Float32 literal widens to Float64.
    auto real = filter_literal_to_value(float_lit(0.5, of(TypeKind::Float32)));
    ASSERT_TRUE(real);
    EXPECT_EQ(real->kind(), core::ValueKind::Float64);
    // Binary literals and NULLs give no value, so a filter on them has nothing to look up.
    EXPECT_FALSE(filter_literal_to_value(Expr{plan::Literal{plan::Value{plan::Blob{"ab"}}}, of(TypeKind::Binary)}));
    EXPECT_FALSE(filter_literal_to_value(null_lit(utf8)));
}

}  // namespace
}  // namespace rerazuder::query::providers
