#include "query/src/arrow/engine_to_arrow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/include/execution.h"
#include "query/src/arrow/builders.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::arrow {
namespace {

using core::NativeColumn;
using core::TypeId;
using core::TypeKind;
using core::Value;

std::vector<std::uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }

TEST(EngineToArrow, EveryColumnTypeHasItsArrowType) {
    struct Case {
        TypeId type;
        ArrowType arrow;
        bool projectable;
    };
    const std::vector<Case> cases = {
        {TypeId(TypeKind::Bool), ArrowType::boolean(), true},
        {TypeId(TypeKind::Int8), ArrowType::int8(), false},
        {TypeId(TypeKind::Int16), ArrowType::int16(), false},
        {TypeId(TypeKind::Int32), ArrowType::int32(), true},
        {TypeId(TypeKind::Int64), ArrowType::int64(), true},
        {TypeId(TypeKind::UInt8), ArrowType::uint8(), false},
        {TypeId(TypeKind::UInt16), ArrowType::uint16(), false},
        {TypeId(TypeKind::UInt32), ArrowType::uint32(), false},
        {TypeId(TypeKind::UInt64), ArrowType::uint64(), false},
        {TypeId(TypeKind::Float32), ArrowType::float32(), true},
        {TypeId(TypeKind::Float64), ArrowType::float64(), true},
        {TypeId(TypeKind::TimestampNanos), ArrowType::int64(), true},
        {TypeId(TypeKind::Date32), ArrowType::int32(), true},
        {TypeId(TypeKind::Date64), ArrowType::date64(), false},
        {TypeId(TypeKind::Time64), ArrowType::time64_ns(), false},
        {TypeId(TypeKind::Interval), ArrowType::interval_month_day_nano(), false},
        {TypeId(TypeKind::Uuid), ArrowType::fixed_size_binary(16), true},
        {TypeId(TypeKind::Json), ArrowType::utf8(), true},
        {TypeId::array(4), ArrowType::utf8(), true},
        {TypeId(TypeKind::Bytes), ArrowType::utf8(), true},
        {TypeId::enumeration({"a", "b"}), ArrowType::utf8(), true},
        {TypeId::embedding(3), ArrowType::fixed_size_list_float32(3), true},
        {TypeId::decimal128(10, 2), ArrowType::decimal128(10, 2), true},
    };
    ASSERT_EQ(cases.size(), core::kTypeKindCount);
    for (const Case& c : cases) {
        EXPECT_EQ(arrow_type_for_column(c.type), c.arrow) << c.type.debug();
        EXPECT_EQ(column_type_projectable(c.type), c.projectable) << c.type.debug();
        // The array a projectable type converts to has the schema's type.
        if (c.projectable) {
            auto array = values_to_array(c.type, std::vector<Value>{Value::null()});
            ASSERT_TRUE(array) << to_string(array.error());
            EXPECT_EQ((*array)->type(), c.arrow) << c.type.debug();
            EXPECT_EQ((*array)->null_count(), 1u);
        }
    }
}

TEST(EngineToArrow, SchemaIsAllNullableInColumnOrder) {
    core::ColumnDef id;
    id.id = 7;
    id.name = "id";
    id.ty = TypeId(TypeKind::Int64);
    id.flags.bits = 1;  // whatever the flags say, the field is nullable
    core::ColumnDef small;
    small.id = 2;
    small.name = "small";
    small.ty = TypeId(TypeKind::Int16);
    const std::vector<core::ColumnDef> columns = {id, small};
    const SchemaRef schema = arrow_schema_for_columns(columns);
    EXPECT_EQ(*schema, Schema({Field{"id", ArrowType::int64(), true}, Field{"small", ArrowType::int16(), true}}));
}

ArrayRef built(auto fill, auto builder) {
    fill(builder);
    return builder.finish();
}

TEST(EngineToArrow, ValueCrossingsByColumnType) {
    const float inf = std::numeric_limits<float>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const core::Uuid uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    core::GeneratedEmbeddingValue generated;
    generated.vector = {7, 8, 9};
    const platform::int128 big = -(static_cast<platform::int128>(1) << 90);
    struct Case {
        std::string what;
        TypeId type;
        std::vector<Value> values;
        ArrayRef expected;
    };
    const std::vector<Case> cases = {
        {"bool; other kinds null", TypeId(TypeKind::Bool), {Value::boolean(true), Value::int64(1), Value::boolean(false)},
         built([](auto& x) { x.append(true); x.append_null(); x.append(false); }, BooleanBuilder())},
        {"int32 truncates to the low 32 bits", TypeId(TypeKind::Int32),
         {Value::int64(4294967297), Value::int64(-1), Value::float64(1.0), Value::int64(2147483648)},
         built([](auto& x) { x.append(1); x.append(-1); x.append_null(); x.append(std::numeric_limits<std::int32_t>::min()); }, Int32Builder())},
        {"date32 is Int32", TypeId(TypeKind::Date32), {Value::int64(19000)},
         built([](auto& x) { x.append(19000); }, Int32Builder())},
        {"int64; text is null", TypeId(TypeKind::Int64), {Value::int64(INT64_MIN), Value::bytes(b("5")), Value::null()},
         built([](auto& x) { x.append(INT64_MIN); x.append_null(); x.append_null(); }, Int64Builder())},
        {"timestamp is Int64", TypeId(TypeKind::TimestampNanos), {Value::int64(-5)},
         built([](auto& x) { x.append(-5); }, Int64Builder())},
        {"float32 rounds; beyond range infinite; NaN stays", TypeId(TypeKind::Float32),
         {Value::float64(1e300), Value::float64(-1e300), Value::float64(nan), Value::float64(0.1), Value::int64(1)},
         built([&](auto& x) { x.append(inf); x.append(-inf); x.append(std::numeric_limits<float>::quiet_NaN()); x.append(0.1f); x.append_null(); }, Float32Builder())},
        {"float64; an integer is null", TypeId(TypeKind::Float64), {Value::float64(-0.5), Value::int64(2)},
         built([](auto& x) { x.append(-0.5); x.append_null(); }, Float64Builder())},
        {"uuid", TypeId(TypeKind::Uuid), {Value::uuid(uuid), Value::bytes(b("0123456789abcdef"))},
         built([&](auto& x) { x.append(uuid); x.append_null(); }, FixedSizeBinaryBuilder(16))},
        {"json reads bytes and json", TypeId(TypeKind::Json), {Value::bytes(b("{}")), Value::json("[1]"), Value::int64(1)},
         built([](auto& x) { (void)x.append("{}"); (void)x.append("[1]"); x.append_null(); }, StringBuilder())},
        {"array reads bytes and json", TypeId::array(1), {Value::json("[2]")},
         built([](auto& x) { (void)x.append("[2]"); }, StringBuilder())},
        {"bytes: lossy text; json is null", TypeId(TypeKind::Bytes),
         {Value::bytes({'a', 0xFF}), Value::json("{}"), Value::bytes({})},
         built([](auto& x) { (void)x.append("a\xEF\xBF\xBD"); x.append_null(); (void)x.append(""); }, StringBuilder())},
        {"enum: json is null", TypeId::enumeration({"x"}), {Value::bytes(b("x")), Value::json("\"x\"")},
         built([](auto& x) { (void)x.append("x"); x.append_null(); }, StringBuilder())},
        {"embedding: exact dim only; generated by its vector", TypeId::embedding(3),
         {Value::embedding({1, 2, 3}), Value::embedding({1, 2, 3, 4}), Value::embedding({1, 2}),
          Value::generated_embedding(generated), Value::null()},
         built([](auto& x) {
             const std::vector<float> a = {1, 2, 3}, g = {7, 8, 9};
             x.append(a); x.append_null(); x.append_null(); x.append(g); x.append_null();
         }, FixedSizeListBuilder(3))},
        {"decimal unscaled as given", TypeId::decimal128(38, 10), {Value::decimal(big), Value::int64(3)},
         built([&](auto& x) { x.append(big); x.append_null(); }, Decimal128Builder(ArrowType::decimal128(38, 10)))},
    };
    for (const Case& c : cases) {
        auto array = values_to_array(c.type, c.values);
        ASSERT_TRUE(array) << c.what << ": " << to_string(array.error());
        EXPECT_TRUE(arrays_equal(**array, *c.expected)) << c.what;
    }
    // The embedding's null entries hold dim null items.
    auto lists = values_to_array(TypeId::embedding(3), cases[12].values);
    ASSERT_TRUE(lists);
    EXPECT_EQ((*lists)->list_child().length(), 15u);
    EXPECT_EQ((*lists)->list_child().null_count(), 9u);
}

TEST(EngineToArrow, UnprojectableAndInvalidTypesFailBeforeAnyValue) {
    struct Case {
        TypeId type;
        std::string error;
    };
    const std::vector<Case> cases = {
        {TypeId(TypeKind::Int16), "arrow error: unsupported column type Int16 for SQL projection"},
        {TypeId(TypeKind::Int8), "arrow error: unsupported column type Int8 for SQL projection"},
        {TypeId(TypeKind::UInt8), "arrow error: unsupported column type UInt8 for SQL projection"},
        {TypeId(TypeKind::UInt64), "arrow error: unsupported column type UInt64 for SQL projection"},
        {TypeId(TypeKind::Date64), "arrow error: unsupported column type Date64 for SQL projection"},
        {TypeId(TypeKind::Time64), "arrow error: unsupported column type Time64 for SQL projection"},
        {TypeId(TypeKind::Interval), "arrow error: unsupported column type Interval for SQL projection"},
        {TypeId::decimal128(0, 0), "arrow error: precision cannot be 0, has to be between [1, 38]"},
        {TypeId::decimal128(3, 5), "arrow error: scale 5 is greater than precision 3"},
    };
    for (const Case& c : cases) {
        for (const auto& values : {std::vector<Value>{}, std::vector<Value>{Value::int64(1)}}) {
            auto array = values_to_array(c.type, values);
            ASSERT_FALSE(array) << c.type.debug();
            EXPECT_EQ(to_string(array.error()), c.error);
            EXPECT_TRUE(array.error().is(QueryError::Kind::Arrow));
        }
    }
}

core::ColumnDef column(std::uint16_t id, std::string name, TypeId type) {
    core::ColumnDef c;
    c.id = id;
    c.name = std::move(name);
    c.ty = std::move(type);
    return c;
}

core::Row row(std::vector<std::pair<std::uint16_t, Value>> cells) {
    core::Row r;
    r.columns = core::ColumnMap(cells.begin(), cells.end());
    return r;
}

TEST(EngineToArrow, RowsBecomeABatchInListOrder) {
    const std::vector<core::ColumnDef> columns = {column(3, "name", TypeId(TypeKind::Bytes)),
                                                  column(1, "id", TypeId(TypeKind::Int64))};
    const std::vector<core::Row> rows = {row({{1, Value::int64(10)}, {3, Value::bytes(b("x"))}}),
                                         row({{1, Value::int64(11)}}),  // name absent: null
                                         row({{1, Value::bytes(b("12"))}, {3, Value::bytes(b("z"))}})};
    auto batch = rows_to_record_batch(rows, columns);
    ASSERT_TRUE(batch) << to_string(batch.error());
    EXPECT_EQ(batch->num_rows(), 3u);
    EXPECT_EQ(*batch->schema(), *arrow_schema_for_columns(columns));
    const Array& name = *batch->column(0);
    const Array& id = *batch->column(1);
    EXPECT_EQ(name.text(0), "x");
    EXPECT_TRUE(name.is_null(1));
    EXPECT_EQ(name.text(2), "z");
    EXPECT_EQ(id.values<std::int64_t>()[1], 11);
    EXPECT_TRUE(id.is_null(2));

    auto empty = rows_to_record_batch({}, columns);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->num_rows(), 0u);
    EXPECT_EQ(empty->num_columns(), 2u);

    auto no_columns = rows_to_record_batch(rows, {});
    ASSERT_FALSE(no_columns);
    EXPECT_EQ(to_string(no_columns.error()), "arrow error: must either specify a row count or at least one column");

    // The first failing column ends it, even with no rows.
    const std::vector<core::ColumnDef> with_small = {column(1, "id", TypeId(TypeKind::Int64)),
                                                     column(2, "s", TypeId(TypeKind::UInt16)),
                                                     column(4, "d", TypeId::decimal128(0, 0))};
    auto failed = rows_to_record_batch({}, with_small);
    ASSERT_FALSE(failed);
    EXPECT_EQ(to_string(failed.error()), "arrow error: unsupported column type UInt16 for SQL projection");
}

NativeColumn native_int64(std::vector<std::int64_t> data, std::vector<std::uint8_t> validity) {
    return NativeColumn(core::NativeInt64{std::move(data), std::move(validity)});
}

std::vector<std::int64_t> iota(std::size_t n) {
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int64_t>(i);
    return v;
}

TEST(EngineToArrow, NativeColumnsConvertByTheirPairing) {
    // All 9 bits set: copied whole, no validity; a clear ninth bit: a null.
    for (bool into : {false, true}) {
        auto whole = into ? native_into_array(TypeId(TypeKind::Int64), native_int64(iota(9), {0xFF, 0x01}), nullptr)
                          : native_to_array(TypeId(TypeKind::Int64), native_int64(iota(9), {0xFF, 0x01}), nullptr);
        ASSERT_TRUE(whole);
        EXPECT_EQ((*whole)->null_count(), 0u);
        EXPECT_TRUE((*whole)->buffers()[0].empty());
        EXPECT_EQ((*whole)->values<std::int64_t>()[8], 8);
        for (const auto& validity : {std::vector<std::uint8_t>{0xFF, 0x00}, std::vector<std::uint8_t>{0xFF}}) {
            auto ninth = into ? native_into_array(TypeId(TypeKind::TimestampNanos), native_int64(iota(9), validity), nullptr)
                              : native_to_array(TypeId(TypeKind::TimestampNanos), native_int64(iota(9), validity), nullptr);
            ASSERT_TRUE(ninth);
            EXPECT_EQ((*ninth)->type(), ArrowType::int64());
            EXPECT_EQ((*ninth)->null_count(), 1u);
            EXPECT_TRUE((*ninth)->is_null(8));
            EXPECT_EQ((*ninth)->values<std::int64_t>()[7], 7);
        }
    }
    // Consuming: the engine's data becomes the values buffer.
    std::vector<double> data = {1.5, 2.5};
    const double* before = data.data();
    auto moved = native_into_array(TypeId(TypeKind::Float64), NativeColumn(core::NativeFloat64{std::move(data), {0x03}}), nullptr);
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)->buffers()[1].data_as<double>(), before);

    auto bools = native_to_array(TypeId(TypeKind::Bool), NativeColumn(core::NativeBool{{0, 2, 1}, {0x05}}), nullptr);
    ASSERT_TRUE(bools);
    EXPECT_FALSE((*bools)->bool_value(0));
    EXPECT_TRUE((*bools)->is_null(1));
    EXPECT_TRUE((*bools)->bool_value(2));

    core::NativeBytes text{{0, 1, 3, 3}, {'a', 0xC3, 'b'}, {0x03}};
    auto texts = native_into_array(TypeId::enumeration({"a"}), NativeColumn(text), nullptr);
    ASSERT_TRUE(texts);
    EXPECT_EQ((*texts)->type(), ArrowType::utf8());
    EXPECT_EQ((*texts)->text(0), "a");
    EXPECT_EQ((*texts)->text(1), "\xEF\xBF\xBD" "b");
    EXPECT_TRUE((*texts)->is_null(2));

    auto one_offset = native_to_array(TypeId(TypeKind::Bytes), NativeColumn(core::NativeBytes{{0}, {}, {}}), nullptr);
    ASSERT_TRUE(one_offset);
    EXPECT_EQ((*one_offset)->length(), 0u);
    auto no_offsets = native_to_array(TypeId(TypeKind::Bytes), NativeColumn(core::NativeBytes{{}, {}, {}}), nullptr);
    ASSERT_TRUE(no_offsets);
    EXPECT_EQ((*no_offsets)->length(), 0u);

    struct Refused {
        TypeId type;
        NativeColumn column;
        std::string error;
    };
    const std::vector<Refused> refused = {
        {TypeId(TypeKind::Float32), NativeColumn(core::NativeFloat64{{1.0}, {1}}),
         "arrow error: native_to_array: unsupported (ty=Float32)"},
        {TypeId(TypeKind::Int32), native_int64({1}, {1}), "arrow error: native_to_array: unsupported (ty=Int32)"},
        {TypeId(TypeKind::Json), NativeColumn(core::NativeBytes{{0, 0}, {}, {1}}),
         "arrow error: native_to_array: unsupported (ty=Json)"},
        {TypeId::decimal128(10, 2), NativeColumn(core::NativeBytes{{0}, {}, {}}),
         "arrow error: native_to_array: unsupported (ty=Decimal128 { precision: 10, scale: 2 })"},
        {TypeId(TypeKind::Float64), native_int64({1}, {1}), "arrow error: native_to_array: unsupported (ty=Float64)"},
    };
    for (const Refused& r : refused) {
        auto copied = native_to_array(r.type, r.column, nullptr);
        ASSERT_FALSE(copied) << r.error;
        EXPECT_EQ(to_string(copied.error()), r.error);
        auto consumed = native_into_array(r.type, r.column, nullptr);
        ASSERT_FALSE(consumed) << r.error;
        EXPECT_EQ(to_string(consumed.error()), r.error);
    }
}

TEST(EngineToArrow, NullBufferOnlyWhenARowIsNull) {
    struct Case {
        std::vector<std::uint8_t> validity;
        std::size_t rows;
        bool buffer;
    };
    const std::vector<Case> cases = {
        {{}, 0, false},          {{0x00}, 0, false},      {{0xFF}, 8, false},       {{0x7F}, 8, true},
        {{0xFF, 0x01}, 9, false}, {{0xFF, 0x00}, 9, true}, {{0xFF}, 9, true},        {{0x0F}, 4, false},
        {{0x07, 0xFF}, 4, true},  {{0xFF, 0xFF, 0xFF}, 16, false},
    };
    for (const Case& c : cases) {
        const auto buffer = null_buffer_from_validity(c.validity, c.rows);
        EXPECT_EQ(buffer.has_value(), c.buffer) << c.rows;
        if (buffer) {
            EXPECT_GE(buffer->size(), (c.rows + 7) / 8);
        }
    }
}

// Counts the reads of the clock: each checkpoint of a query with a
// deadline reads it once, and the deadline passes at the given read.
class CountingClock final : public core::MonotonicClock {
public:
    core::Instant now() const override { return core::Instant(std::chrono::nanoseconds(++reads_)); }
    std::int64_t reads() const { return reads_.load(); }
    void reset() { reads_ = 0; }

private:
    mutable std::atomic<std::int64_t> reads_{0};
};

struct CheckedQuery {
    std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
    std::unique_ptr<QueryControl> control;

    // The checkpoint fails from its `failing_read`-th call on.
    explicit CheckedQuery(std::int64_t failing_read) {
        const auto deadline = core::Instant(std::chrono::nanoseconds(failing_read));
        control = std::make_unique<QueryControl>(QueryIdentity{}, core::new_cancellation_scope(deadline, clock), clock);
        clock->reset();
    }
};

TEST(EngineToArrow, RowLoopsCheckTheQueryEvery256Rows) {
    std::vector<std::uint8_t> one_null(125, 0xFF);
    one_null[0] = 0xFE;
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    {
        CheckedQuery q(kNever);
        auto a = native_to_array(TypeId(TypeKind::Int64), native_int64(iota(1000), one_null), q.control.get());
        ASSERT_TRUE(a);
        EXPECT_EQ(q.clock->reads(), 4);  // rows 0, 256, 512, 768
        EXPECT_EQ((*a)->null_count(), 1u);
    }
    {
        CheckedQuery q(kNever);
        auto a = native_to_array(TypeId(TypeKind::Int64), native_int64(iota(1000), std::vector<std::uint8_t>(125, 0xFF)),
                                 q.control.get());
        ASSERT_TRUE(a);
        EXPECT_EQ(q.clock->reads(), 0);  // copied whole
        auto b = native_into_array(TypeId(TypeKind::Int64), native_int64(iota(1000), one_null), q.control.get());
        ASSERT_TRUE(b);
        EXPECT_EQ(q.clock->reads(), 1);  // once, then no row loop
    }
    {
        // A deadline passing meanwhile ends the loop at the next checked row.
        CheckedQuery q(3);
        auto a = native_to_array(TypeId(TypeKind::Int64), native_int64(iota(1000), one_null), q.control.get());
        ASSERT_FALSE(a);
        EXPECT_TRUE(a.error().is(QueryError::Kind::DeadlineExceeded));
        EXPECT_EQ(q.clock->reads(), 3);
    }
    {
        CheckedQuery q(kNever);
        std::vector<std::uint8_t> data(300, 1);
        auto a = native_to_array(TypeId(TypeKind::Bool), NativeColumn(core::NativeBool{data, std::vector<std::uint8_t>(38, 0xFF)}),
                                 q.control.get());
        ASSERT_TRUE(a);
        EXPECT_EQ(q.clock->reads(), 2);  // booleans always go row by row
    }
    {
        // The consuming form checks once first and passes the failure on.
        CheckedQuery q(1);
        auto a = native_into_array(TypeId(TypeKind::Int64), native_int64(iota(3), {0x07}), q.control.get());
        ASSERT_FALSE(a);
        EXPECT_TRUE(a.error().is(QueryError::Kind::DeadlineExceeded));
    }
}

}  // namespace
}  // namespace rerazuder::query::arrow
