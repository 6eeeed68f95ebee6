#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/include/expected.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/arrow_type.h"
#include "query/src/arrow/builders.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"

namespace rerazuder::query::arrow {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ArrowType, TextLayoutAndWidthOfEveryType) {
    struct Case {
        ArrowType type;
        std::string text;
        Layout layout;
        std::int32_t width;
    };
    const std::vector<Case> cases = {
        {ArrowType::null(), "Null", Layout::NullOnly, 0},
        {ArrowType::boolean(), "Boolean", Layout::Bitmap, 0},
        {ArrowType::int8(), "Int8", Layout::FixedWidth, 1},
        {ArrowType::int16(), "Int16", Layout::FixedWidth, 2},
        {ArrowType::int32(), "Int32", Layout::FixedWidth, 4},
        {ArrowType::int64(), "Int64", Layout::FixedWidth, 8},
        {ArrowType::uint8(), "UInt8", Layout::FixedWidth, 1},
        {ArrowType::uint16(), "UInt16", Layout::FixedWidth, 2},
        {ArrowType::uint32(), "UInt32", Layout::FixedWidth, 4},
        {ArrowType::uint64(), "UInt64", Layout::FixedWidth, 8},
        {ArrowType::float32(), "Float32", Layout::FixedWidth, 4},
        {ArrowType::float64(), "Float64", Layout::FixedWidth, 8},
        {ArrowType::utf8(), "Utf8", Layout::VarBinary, 0},
        {ArrowType::binary(), "Binary", Layout::VarBinary, 0},
        {ArrowType::fixed_size_binary(16), "FixedSizeBinary(16)", Layout::FixedWidth, 16},
        {ArrowType::date32(), "Date32", Layout::FixedWidth, 4},
        {ArrowType::date64(), "Date64", Layout::FixedWidth, 8},
        {ArrowType::time64_ns(), "Time64(Nanosecond)", Layout::FixedWidth, 8},
        {ArrowType::timestamp_ns(), "Timestamp(Nanosecond, None)", Layout::FixedWidth, 8},
        {ArrowType::decimal128(10, 2), "Decimal128(10, 2)", Layout::FixedWidth, 16},
        {ArrowType::decimal128(38, -3), "Decimal128(38, -3)", Layout::FixedWidth, 16},
        {ArrowType::fixed_size_list_float32(3), "FixedSizeList(Float32, 3)", Layout::FixedList, 0},
        {ArrowType::interval_month_day_nano(), "Interval(MonthDayNano)", Layout::FixedWidth, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.to_string(), c.text);
        EXPECT_EQ(c.type.layout(), c.layout) << c.text;
        EXPECT_EQ(c.type.byte_width(), c.width) << c.text;
        EXPECT_LT(static_cast<int>(c.type.code()), 0x80) << c.text;
    }
    // Parameters take part in equality.
    EXPECT_NE(ArrowType::decimal128(10, 2), ArrowType::decimal128(10, 3));
    EXPECT_NE(ArrowType::fixed_size_binary(16), ArrowType::fixed_size_binary(8));
    EXPECT_NE(ArrowType::fixed_size_list_float32(3), ArrowType::fixed_size_list_float32(4));
    EXPECT_EQ(ArrowType(), ArrowType::null());
}

TEST(ArrowType, DecimalParametersAreCheckedAsTheFormatAllows) {
    struct Case {
        std::uint8_t precision;
        std::int8_t scale;
        std::string error;
    };
    const std::vector<Case> cases = {
        {10, 2, ""},
        {38, 38, ""},
        {1, 0, ""},
        {5, -10, ""},
        {0, 0, "precision cannot be 0, has to be between [1, 38]"},
        {39, 0, "precision 39 is greater than max 38"},
        {38, 39, "scale 39 is greater than max 38"},
        {3, 5, "scale 5 is greater than precision 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decimal_parameters_error(ArrowType::decimal128(c.precision, c.scale)), c.error)
            << int(c.precision) << "," << int(c.scale);
    }
    EXPECT_EQ(decimal_parameters_error(ArrowType::int64()), "");
}

TEST(ArrowBuilders, PrimitiveRoundTripWithNullsAndSlices) {
    Int64Builder b;
    b.append(1);
    b.append(2);
    b.append_null();
    for (int i = 0; i < 20; ++i) b.append(100 + i);
    b.append_null();
    const ArrayRef a = b.finish();
    ASSERT_EQ(a->length(), 24u);
    EXPECT_EQ(a->null_count(), 2u);
    EXPECT_EQ(a->type(), ArrowType::int64());
    EXPECT_TRUE(a->is_valid(0));
    EXPECT_TRUE(a->is_null(2));
    EXPECT_TRUE(a->is_null(23));
    EXPECT_EQ(a->values<std::int64_t>()[1], 2);
    EXPECT_EQ(a->values<std::int64_t>()[22], 119);
    // Validity bits before the first null were filled in as set.
    for (std::size_t i : {0u, 1u, 3u, 10u, 22u}) EXPECT_TRUE(a->is_valid(i)) << i;

    const ArrayRef s = a->slice(2, 5);
    EXPECT_EQ(s->length(), 5u);
    EXPECT_EQ(s->null_count(), 1u);
    EXPECT_TRUE(s->is_null(0));
    EXPECT_EQ(s->values<std::int64_t>()[1], 100);
    EXPECT_EQ(a->slice(3, 20)->null_count(), 0u);
    EXPECT_EQ(a->slice(24, 0)->length(), 0u);
    EXPECT_THROW((void)a->slice(20, 5), platform::InvariantFailure);

    // The builder is empty and reusable after finish.
    EXPECT_EQ(b.length(), 0u);
    b.append(7);
    const ArrayRef again = b.finish();
    EXPECT_EQ(again->length(), 1u);
    EXPECT_EQ(again->null_count(), 0u);
    EXPECT_TRUE(again->buffers()[0].empty());
    EXPECT_EQ(again->values<std::int64_t>()[0], 7);
}

// Null patterns around byte and word edges: the lazily written bitmap and
// the slices' null counts must agree with a plain model of the entries.
TEST(ArrowBuilders, NullPatternsSurviveBuildAndEverySlice) {
    struct Pattern {
        const char* what;
        bool (*is_null)(std::size_t i, std::size_t n);
    };
    const Pattern patterns[] = {
        {"none", [](std::size_t, std::size_t) { return false; }},
        {"first", [](std::size_t i, std::size_t) { return i == 0; }},
        {"last", [](std::size_t i, std::size_t n) { return i + 1 == n; }},
        {"every third", [](std::size_t i, std::size_t) { return i % 3 == 2; }},
        {"from 70 on", [](std::size_t i, std::size_t) { return i >= 70; }},
        {"all", [](std::size_t, std::size_t) { return true; }},
    };
    for (const Pattern& p : patterns) {
        for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 65u, 150u}) {
            Int16Builder ints;
            StringBuilder texts;
            std::vector<bool> model;
            for (std::size_t i = 0; i < n; ++i) {
                const bool null = p.is_null(i, n);
                model.push_back(!null);
                if (null) {
                    ints.append_null();
                    texts.append_null();
                } else {
                    ints.append(static_cast<std::int16_t>(i));
                    ASSERT_TRUE(texts.append(std::to_string(i)));
                }
            }
            const ArrayRef a = ints.finish();
            const ArrayRef t = texts.finish();
            for (std::size_t off = 0; off <= n; off += (n > 20 ? 7 : 1)) {
                for (std::size_t len : {n - off, (n - off) / 2, std::size_t{0}}) {
                    const ArrayRef sa = a->slice(off, len);
                    const ArrayRef st = t->slice(off, len);
                    std::size_t nulls = 0;
                    for (std::size_t i = 0; i < len; ++i) {
                        const bool valid = model[off + i];
                        nulls += valid ? 0 : 1;
                        ASSERT_EQ(sa->is_valid(i), valid) << p.what << " n=" << n << " off=" << off << " i=" << i;
                        ASSERT_EQ(st->is_valid(i), valid) << p.what << " n=" << n << " off=" << off << " i=" << i;
                        if (valid) {
                            ASSERT_EQ(sa->values<std::int16_t>()[i], static_cast<std::int16_t>(off + i));
                            ASSERT_EQ(st->text(i), std::to_string(off + i));
                        } else {
                            ASSERT_EQ(st->text(i), "");
                        }
                    }
                    ASSERT_EQ(sa->null_count(), nulls) << p.what << " n=" << n << " off=" << off << " len=" << len;
                    ASSERT_EQ(st->null_count(), nulls);
                }
            }
        }
    }
}

TEST(ArrowBuilders, NoNullsMeansNoValidityBuffer) {
    Float64Builder f(1000);
    const std::vector<double> values = {1.5, -0.0, std::numeric_limits<double>::quiet_NaN()};
    f.append_values(values);
    const ArrayRef a = f.finish();
    EXPECT_TRUE(a->buffers()[0].empty());
    EXPECT_EQ(a->null_count(), 0u);
    EXPECT_TRUE(std::isnan(a->values<double>()[2]));

    // A null after bulk values keeps the bulk values valid.
    f.append_values(values);
    f.append_null();
    f.append_values(values);
    const ArrayRef b = f.finish();
    EXPECT_EQ(b->null_count(), 1u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(b->is_valid(i), i != 3) << i;
}

TEST(ArrowBuilders, TypedBuildersOfEveryLayout) {
    BooleanBuilder bools;
    for (int i = 0; i < 11; ++i) {
        if (i == 4) bools.append_null();
        else bools.append(i % 3 == 0);
    }
    const ArrayRef bl = bools.finish();
    ASSERT_EQ(bl->length(), 11u);
    EXPECT_EQ(bl->null_count(), 1u);
    for (int i = 0; i < 11; ++i) {
        if (i == 4) EXPECT_TRUE(bl->is_null(4));
        else EXPECT_EQ(bl->bool_value(i), i % 3 == 0) << i;
    }
    const ArrayRef tail = bl->slice(8, 3);
    EXPECT_FALSE(tail->bool_value(0));
    EXPECT_TRUE(tail->bool_value(1));
    EXPECT_FALSE(tail->bool_value(2));
    EXPECT_EQ(tail->null_count(), 0u);

    StringBuilder text;
    ASSERT_TRUE(text.append("héllo"));
    text.append_null();
    ASSERT_TRUE(text.append(""));
    ASSERT_TRUE(text.append("z"));
    const ArrayRef t = text.finish();
    EXPECT_EQ(t->type(), ArrowType::utf8());
    EXPECT_EQ(t->text(0), "héllo");
    EXPECT_TRUE(t->is_null(1));
    EXPECT_EQ(t->text(2), "");
    EXPECT_EQ(t->text(3), "z");
    EXPECT_EQ(std::vector<std::int32_t>(t->value_offsets().begin(), t->value_offsets().end()),
              (std::vector<std::int32_t>{0, 6, 6, 6, 7}));
    const ArrayRef ts = t->slice(2, 2);
    EXPECT_EQ(ts->text(1), "z");
    EXPECT_EQ(ts->value_offsets()[0], 6);

    BinaryBuilder bin(ArrowType::binary());
    const std::vector<std::uint8_t> raw = {0x00, 0xFF, 0x80};
    ASSERT_TRUE(bin.append(std::span<const std::uint8_t>(raw)));
    const ArrayRef bn = bin.finish();
    EXPECT_EQ(bn->type(), ArrowType::binary());
    EXPECT_EQ(std::vector<std::uint8_t>(bn->binary(0).begin(), bn->binary(0).end()), raw);

    FixedSizeBinaryBuilder uuid(4);
    uuid.append(bytes("abcd"));
    uuid.append_null();
    uuid.append(bytes("wxyz"));
    const ArrayRef u = uuid.finish();
    EXPECT_EQ(u->type(), ArrowType::fixed_size_binary(4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(u->fixed_bytes(2).data()), 4), "wxyz");
    EXPECT_TRUE(u->is_null(1));
    EXPECT_THROW(uuid.append(bytes("abc")), platform::InvariantFailure);

    Decimal128Builder dec(ArrowType::decimal128(20, 4));
    const platform::int128 big = static_cast<platform::int128>(1) << 100;
    dec.append(-big);
    dec.append_null();
    const ArrayRef d = dec.finish();
    EXPECT_EQ(d->type(), ArrowType::decimal128(20, 4));
    EXPECT_TRUE(d->decimal(0) == -big);
    EXPECT_TRUE(d->is_null(1));

    IntervalBuilder iv;
    iv.append(MonthDayNano{1, -2, 3});
    const ArrayRef ia = iv.finish();
    EXPECT_EQ(ia->values<MonthDayNano>()[0], (MonthDayNano{1, -2, 3}));

    Int32Builder dates(ArrowType::date32(), 0);
    dates.append(19000);
    EXPECT_EQ(dates.finish()->type(), ArrowType::date32());
    Int64Builder stamps(ArrowType::timestamp_ns(), 0);
    stamps.append(-1);
    EXPECT_EQ(stamps.finish()->type(), ArrowType::timestamp_ns());
    EXPECT_THROW(Int64Builder(ArrowType::int32(), 0), platform::InvariantFailure);

    NullBuilder nulls;
    nulls.append_null();
    nulls.append_null();
    const ArrayRef n = nulls.finish();
    EXPECT_EQ(n->length(), 2u);
    EXPECT_EQ(n->null_count(), 2u);
    EXPECT_TRUE(n->buffers().empty());
    EXPECT_TRUE(n->is_null(0));
}

TEST(ArrowBuilders, EmbeddingListsKeepDimItemsPerEntry) {
    FixedSizeListBuilder b(3);
    const std::vector<float> v1 = {1, 2, 3};
    const std::vector<float> v2 = {4, 5, 6};
    b.append(v1);
    b.append_null();
    b.append(v2);
    const ArrayRef a = b.finish();
    ASSERT_EQ(a->length(), 3u);
    EXPECT_EQ(a->type(), ArrowType::fixed_size_list_float32(3));
    EXPECT_EQ(a->null_count(), 1u);
    const Array& items = a->list_child();
    EXPECT_EQ(items.length(), 9u);
    EXPECT_EQ(items.null_count(), 3u);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(items.is_valid(k), k < 3 || k >= 6) << k;
    EXPECT_EQ(a->list_values(2)[1], 5.0f);
    const ArrayRef s = a->slice(1, 2);
    EXPECT_TRUE(s->is_null(0));
    EXPECT_EQ(s->list_values(1)[2], 6.0f);
    const std::vector<float> wrong = {1, 2};
    EXPECT_THROW(b.append(wrong), platform::InvariantFailure);

    // Raw item bytes give the same entries as the floats.
    FixedSizeListBuilder raw(3);
    raw.append_item_bytes({reinterpret_cast<const std::uint8_t*>(v1.data()), 12});
    raw.append_null();
    raw.append_item_bytes({reinterpret_cast<const std::uint8_t*>(v2.data()), 12});
    EXPECT_TRUE(arrays_equal(*raw.finish(), *a));
    EXPECT_THROW(raw.append_item_bytes({reinterpret_cast<const std::uint8_t*>(v1.data()), 8}),
                 platform::InvariantFailure);
}

TEST(ArrowBuilders, MakeBuilderGivesTheBuilderOfEachType) {
    const std::vector<ArrowType> types = {
        ArrowType::null(),          ArrowType::boolean(),     ArrowType::int8(),
        ArrowType::int16(),         ArrowType::int32(),       ArrowType::int64(),
        ArrowType::uint8(),         ArrowType::uint16(),      ArrowType::uint32(),
        ArrowType::uint64(),        ArrowType::float32(),     ArrowType::float64(),
        ArrowType::utf8(),          ArrowType::binary(),      ArrowType::fixed_size_binary(16),
        ArrowType::date32(),        ArrowType::date64(),      ArrowType::time64_ns(),
        ArrowType::timestamp_ns(),  ArrowType::decimal128(9, 1), ArrowType::fixed_size_list_float32(2),
        ArrowType::interval_month_day_nano(),
    };
    for (const ArrowType& type : types) {
        ColumnBuilder b = make_builder(type, 8);
        EXPECT_EQ(builder_type(b), type) << type.to_string();
        builder_append_null(b);
        builder_append_null(b);
        EXPECT_EQ(builder_length(b), 2u);
        const ArrayRef a = builder_finish(b);
        EXPECT_EQ(a->type(), type);
        EXPECT_EQ(a->length(), 2u);
        EXPECT_EQ(a->null_count(), 2u);
        EXPECT_TRUE(arrays_equal(*a, *Array::make_null(type, 2))) << type.to_string();
    }
    ColumnBuilder ints = make_builder(ArrowType::timestamp_ns());
    std::get<Int64Builder>(ints).append(5);
    EXPECT_EQ(builder_finish(ints)->values<std::int64_t>()[0], 5);
}

TEST(ArrowBuilders, TextArraysStopAtTheirOffsetRange) {
    // Only the bound is checked here: an array of 2 GiB is not built.
    BinaryBuilder b(ArrowType::binary());
    ASSERT_TRUE(b.append(bytes("abc")));
    // A span that claims the whole range; the builder must refuse it before reading.
    const std::vector<std::uint8_t> one(1);
    const std::span<const std::uint8_t> huge(one.data(), kMaxVarBinaryBytes);
    EXPECT_FALSE(b.append(huge));
    EXPECT_EQ(b.length(), 1u);
    EXPECT_EQ(b.data_length(), 3u);
    EXPECT_EQ(to_string(var_binary_overflow_error()),
              "arrow error: a Utf8 or Binary array cannot hold more than 2147483647 bytes");
}

TEST(ArrowBuilders, LossyTextReplacesEachMaximalSubpartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},                       // truncated at the end: once
        {"\xE2\x82x", r + "x"},                // broken by an ASCII byte: once
        {"\xF0\x9F\x98" "a", r + "a"},
        {"\xED\xA0\x80", r + r + r},          // a surrogate is no prefix
        {"\xC0\xAF", r + r},                   // overlong lead
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"\x80\x80", r + r},                   // stray continuations
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    StringBuilder b;
    for (const Case& c : cases) ASSERT_TRUE(b.append_lossy_utf8(bytes(c.in)));
    const ArrayRef a = b.finish();
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(a->text(i), cases[i].out) << i;
}

SchemaRef two_columns(bool second_nullable = true) {
    return make_schema({Field{"id", ArrowType::int64(), false}, Field{"name", ArrowType::utf8(), second_nullable}});
}

ArrayRef ints(std::vector<std::int64_t> values) {
    Int64Builder b;
    for (auto v : values) b.append(v);
    return b.finish();
}

ArrayRef texts(std::vector<std::optional<std::string>> values) {
    StringBuilder b;
    for (const auto& v : values) {
        if (v) EXPECT_TRUE(b.append(*v));
        else b.append_null();
    }
    return b.finish();
}

TEST(RecordBatch, MakeChecksColumnsAgainstTheSchema) {
    auto ok = RecordBatch::make(two_columns(), {ints({1, 2}), texts({"a", std::nullopt})});
    ASSERT_TRUE(ok) << to_string(ok.error());
    EXPECT_EQ(ok->num_rows(), 2u);
    EXPECT_EQ(ok->num_columns(), 2u);
    EXPECT_EQ(ok->schema()->field(1).name, "name");
    EXPECT_EQ(ok->schema()->index_of("name"), 1u);
    EXPECT_EQ(ok->schema()->index_of("nope"), std::nullopt);

    struct Case {
        QueryResult<RecordBatch> made;
        std::string error;
    };
    Case cases[] = {
        {RecordBatch::make(two_columns(), {ints({1})}),
         "arrow error: number of columns(1) must match number of fields(2) in schema"},
        {RecordBatch::make(two_columns(), {texts({"a"}), ints({1})}),
         "arrow error: column types must match schema types, expected Int64 but found Utf8 at column index 0"},
        {RecordBatch::make(two_columns(), {ints({1, 2}), texts({"a"})}),
         "arrow error: all columns in a record batch must have the same length"},
        {RecordBatch::make(two_columns(false), {ints({1}), texts({std::nullopt})}),
         "arrow error: column 'name' is declared as non-nullable but contains null values"},
        {RecordBatch::make(make_schema({}), {}), "arrow error: must either specify a row count or at least one column"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.made) << c.error;
        EXPECT_EQ(to_string(c.made.error()), c.error);
    }
    auto no_columns = RecordBatch::make(make_schema({}), {}, 5);
    ASSERT_TRUE(no_columns);
    EXPECT_EQ(no_columns->num_rows(), 5u);
}

TEST(RecordBatch, EmptyBatchCarriesItsSchema) {
    const SchemaRef schema = make_schema({Field{"e", ArrowType::fixed_size_list_float32(4), true},
                                          Field{"t", ArrowType::utf8(), true}, Field{"n", ArrowType::null(), true},
                                          Field{"b", ArrowType::boolean(), true}});
    const RecordBatch batch = RecordBatch::empty(schema);
    EXPECT_EQ(batch.num_rows(), 0u);
    ASSERT_EQ(batch.num_columns(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(batch.column(i)->type(), schema->field(i).type);
        EXPECT_EQ(batch.column(i)->length(), 0u);
    }
    EXPECT_EQ(batch.column(1)->value_offsets().size(), 1u);
}

TEST(RecordBatch, SliceSharesBuffersAndKeepsRows) {
    auto batch = RecordBatch::make(two_columns(), {ints({1, 2, 3, 4}), texts({"a", std::nullopt, "c", "d"})});
    ASSERT_TRUE(batch);
    const RecordBatch s = batch->slice(1, 2);
    EXPECT_EQ(s.num_rows(), 2u);
    EXPECT_EQ(s.column(0)->values<std::int64_t>()[1], 3);
    EXPECT_TRUE(s.column(1)->is_null(0));
    EXPECT_EQ(s.column(1)->text(1), "c");
    EXPECT_EQ(s.column(0)->buffers()[1].data(), batch->column(0)->buffers()[1].data());
    EXPECT_EQ(batch->slice(4, 0).num_rows(), 0u);
    EXPECT_THROW((void)batch->slice(3, 2), platform::InvariantFailure);
}

TEST(BatchArrowBytes, BuffersPaddedTo64PlusOneBlockPerArray) {
    struct Case {
        std::string what;
        ArrayRef array;
        std::uint64_t bytes;
    };
    Int64Builder reserved(100000);  // capacity reserved never counts
    for (int i = 0; i < 3; ++i) reserved.append(i);
    Int64Builder with_null;
    with_null.append(1);
    with_null.append_null();
    with_null.append(3);
    BooleanBuilder bools;
    for (int i = 0; i < 10; ++i) bools.append(true);
    FixedSizeListBuilder lists(3);
    const std::vector<float> v = {1, 2, 3};
    lists.append(v);
    lists.append(v);
    NullBuilder nulls;
    for (int i = 0; i < 5; ++i) nulls.append_null();
    Int64Builder full;
    for (int i = 0; i < 8192; ++i) full.append(i);
    Int64Builder full_plus;
    for (int i = 0; i < 8193; ++i) full_plus.append(i);
    const std::vector<Case> cases = {
        {"3 Int64", reserved.finish(), 64 + 64},
        {"3 Int64, one null", with_null.finish(), 64 + 64 + 64},
        {"3 texts", texts({"a", "bc", ""}), 64 + 64 + 64},
        {"empty texts", texts({}), 64 + 64},
        {"10 booleans", bools.finish(), 64 + 64},
        {"2 embeddings of 3", lists.finish(), 64 + (64 + 64)},
        {"5 nulls", nulls.finish(), 64},
        {"8192 Int64", full.finish(), 64 + 65536},
        {"8193 Int64", full_plus.finish(), 64 + 65536 + 64},
    };
    for (const Case& c : cases) EXPECT_EQ(array_arrow_bytes(*c.array), c.bytes) << c.what;

    auto batch = RecordBatch::make(two_columns(), {ints({1, 2, 3}), texts({"a", "bc", ""})});
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch_arrow_bytes(*batch), 128u + 192u);
    // A slice keeps the whole buffers alive and measures them.
    EXPECT_EQ(batch_arrow_bytes(batch->slice(1, 1)), 128u + 192u);
    EXPECT_EQ(batch_arrow_bytes(RecordBatch::empty(two_columns())), 64u + 64u + 64u);
}

TEST(ArrowArray, MakeRefusesPartsThatDoNotFitTheLayout) {
    std::vector<std::int64_t> two = {1, 2};
    EXPECT_THROW((void)Array::make(ArrowType::int64(), 3, 0, {Buffer(), Buffer::adopt(two)}),
                 platform::InvariantFailure);
    EXPECT_THROW((void)Array::make(ArrowType::int64(), 2, 1, {Buffer(), Buffer::adopt(two)}),
                 platform::InvariantFailure);
    std::vector<std::int32_t> offsets = {0, 5};
    EXPECT_THROW((void)Array::make(ArrowType::utf8(), 1, 0, {Buffer(), Buffer::adopt(offsets), Buffer::copy_of(bytes("abc"))}),
                 platform::InvariantFailure);
    const ArrayRef ok = Array::make(ArrowType::int64(), 2, 0, {Buffer(), Buffer::adopt(two)});
    EXPECT_EQ(ok->values<std::int64_t>()[1], 2);
}

}  // namespace
}  // namespace rerazuder::query::arrow
