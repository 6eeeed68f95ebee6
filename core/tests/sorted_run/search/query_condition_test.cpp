#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/search/value_key_bytes.h"

namespace rerazuder::core {
namespace {

using Q = QueryCondition;
using Bytes = std::vector<uint8_t>;

Schema schema_with_pk(bool has_pk) {
    Schema schema;
    ColumnDef a;
    a.id = 1;
    a.ty = TypeId(TypeKind::Int64);
    ColumnDef b;
    b.id = 2;
    b.ty = TypeId(TypeKind::Bytes);
    if (has_pk) b.flags.bits = ColumnFlags::kPrimaryKey;
    schema.columns = {a, b};
    return schema;
}

TEST(ValueKeyBytes, BigEndianFixedWidthsAndRawVariableForms) {
    struct Case {
        Value value;
        Bytes expected;
    };
    const Case cases[] = {
        {Value::null(), {}},
        {Value::boolean(true), {1}},
        {Value::int64(-2), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {Value::float64(1.0), {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {Value::bytes({7, 8}), {7, 8}},
        {Value::json("{}"), {'{', '}'}},
        {Value::embedding({1.0f}), {0x3F, 0x80, 0, 0}},
        {Value::decimal(1), Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {Value::interval({1, 2, 3}), {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3}},
        {Value::uuid(Uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {Value::int64(1), {0, 0, 0, 0, 0, 0, 0, 1}},
    };
    // One buffer reused across the cases, as the packing and conflict-key
    // paths do: each value's bytes replace the last one's, longer or shorter.
    Bytes reused = {0xAA, 0xBB, 0xCC};
    for (const Case& c : cases) {
        EXPECT_EQ(value_key_bytes(c.value), c.expected);
        value_key_bytes_into(c.value, reused);
        EXPECT_EQ(reused, c.expected);
    }
}

TEST(QueryCondition, MatchesRowPerVariant) {
    const Schema with_pk = schema_with_pk(true);
    const Schema without_pk = schema_with_pk(false);
    ColumnMap cells;
    cells[1] = Value::int64(5);
    cells[2] = Value::bytes({'h', 'e', 'l', 'l', 'o'});
    cells[3] = Value::null();
    cells[4] = Value::float64(2.0);
    cells[5] = Value::bytes({});
    const Bytes key5 = value_key_bytes(Value::int64(5));
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* name;
        Q::Variant condition;
        bool expected;
        const Schema* schema;
    };
    const Case cases[] = {
        {"pk equal", Q::Pk{{'h', 'e', 'l', 'l', 'o'}}, true, &with_pk},
        {"pk other", Q::Pk{{'h'}}, false, &with_pk},
        {"pk without pk column", Q::Pk{{'h', 'e', 'l', 'l', 'o'}}, false, &without_pk},
        {"eq same int64 key", Q::BitmapEq{1, key5}, true, &with_pk},
        {"eq int64 vs raw byte", Q::BitmapEq{1, {5}}, false, &with_pk},
        {"eq missing cell", Q::BitmapEq{9, {}}, false, &with_pk},
        {"eq null cell, empty key", Q::BitmapEq{3, {}}, true, &with_pk},
        {"in hit", Q::BitmapIn{1, {{1}, key5}}, true, &with_pk},
        {"in empty list", Q::BitmapIn{1, {}}, false, &with_pk},
        {"prefix", Q::BytesPrefix{2, {'h', 'e'}}, true, &with_pk},
        {"prefix longer than value", Q::BytesPrefix{2, {'h', 'e', 'l', 'l', 'o', '!'}}, false, &with_pk},
        {"contains", Q::FmContains{2, {'l', 'l', 'o'}}, true, &with_pk},
        {"contains absent", Q::FmContains{2, {'l', 'o', 'l'}}, false, &with_pk},
        {"contains empty pattern on empty value", Q::FmContains{5, {}}, false, &with_pk},
        {"contains on non-bytes", Q::FmContains{1, {5}}, false, &with_pk},
        {"all none given", Q::FmContainsAll{5, {}}, true, &with_pk},
        {"all none given on non-bytes", Q::FmContainsAll{1, {}}, false, &with_pk},
        {"all both", Q::FmContainsAll{2, {{'h'}, {'l', 'o'}}}, true, &with_pk},
        {"all one empty", Q::FmContainsAll{2, {{'h'}, {}}}, false, &with_pk},
        {"range inside", Q::Range{1, 5, 5}, true, &with_pk},
        {"range outside", Q::Range{1, 6, 9}, false, &with_pk},
        {"range on float", Q::Range{4, 0, 9}, false, &with_pk},
        {"f64 closed point", Q::RangeF64{4, 2.0, 2.0, true, true}, true, &with_pk},
        {"f64 lo open", Q::RangeF64{4, 2.0, 2.0, false, true}, false, &with_pk},
        {"f64 hi open", Q::RangeF64{4, 2.0, 2.0, true, false}, false, &with_pk},
        {"f64 nan bound", Q::RangeF64{4, nan, 3.0, true, true}, false, &with_pk},
        {"f64 on int", Q::RangeF64{1, 0, 9, true, true}, false, &with_pk},
        {"is null on null", Q::IsNull{3}, true, &with_pk},
        {"is null on missing", Q::IsNull{9}, true, &with_pk},
        {"is null on value", Q::IsNull{1}, false, &with_pk},
        {"not null on missing", Q::IsNotNull{9}, false, &with_pk},
        {"not null on null", Q::IsNotNull{3}, false, &with_pk},
        {"not null on value", Q::IsNotNull{1}, true, &with_pk},
        {"ann", Q::Ann{9, {}, 1}, true, &with_pk},
        {"sparse", Q::SparseMatch{9, {}, 1}, true, &with_pk},
        {"minhash", Q::MinHashSimilar{9, {}, 1}, true, &with_pk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Q{c.condition}.matches_row(cells, *c.schema), c.expected) << c.name;
    }
}

TEST(QueryCondition, NanCellNeverMatchesAFloatRange) {
    ColumnMap cells;
    cells[4] = Value::float64(std::numeric_limits<double>::quiet_NaN());
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE((Q{Q::RangeF64{4, -inf, inf, true, true}}.matches_row(cells, Schema{})));
    EXPECT_TRUE((Q{Q::IsNull{4}}.matches_row(ColumnMap{}, Schema{})));
}

}  // namespace
}  // namespace rerazuder::core
