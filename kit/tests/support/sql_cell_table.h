/*
 * Builds, anew on each call, an in-memory Arrow record batch for tests to convert and compare. A
 * local helper takes a column's name, type, builder and append callable, fills the first five
 * rows, closes the column with a null and stores field and array side by side, so that schema and
 * data match by position. Two small factories turn literal lists into such callables; columns with
 * computed or nested cells pass their own. The batch is put together once at the end and handed
 * out as shared, read-only data.
 */
#pragma once

// A result batch holding a column of every type the SQL layer answers with,
// each with its edge values and a NULL, and two columns of one name: the
// rows every road from a result to row objects must agree on.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "query/include/arrow.h"

namespace rerazuder::kit::testing {

// Five value rows plus the closing null row. Raising it means extending the value lists below as
// well, since they hold five items and are indexed without a bounds check.
inline constexpr std::size_t kSqlCellTableRows = 6;

inline std::shared_ptr<const query::arrow::RecordBatch> sql_cell_table() {
    namespace arrow = query::arrow;
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<arrow::Field> fields;
    std::vector<arrow::ArrayRef> columns;
    // Row 5 of every column is NULL.
    auto add = [&](std::string name, arrow::ArrowType type, auto&& builder, auto&& append) {
        // With six rows, r runs from 0 to 4 and index 5 is left for the null appended next, so all
        // columns end up equally long.
        for (std::size_t r = 0; r + 1 < kSqlCellTableRows; ++r) append(builder, r);
        builder.append_null();
        fields.push_back(arrow::Field{.name = std::move(name), .type = type, .nullable = true});
        columns.push_back(builder.finish());
    };
    // The items must share one type, because the vector deduces its element type from them; hence
    // the spelled-out types, such as I64{0} next to I64{INT64_MIN}.
    auto values = [](auto... items) {
        return [list = std::vector{items...}](auto& builder, std::size_t r) { builder.append(list[r]); };
    };
    using I64 = std::int64_t;
    using U64 = std::uint64_t;
    add("i8", arrow::ArrowType::int8(), arrow::Int8Builder{}, values(std::int8_t{-128}, std::int8_t{127}, std::int8_t{0}, std::int8_t{-1}, std::int8_t{5}));
    add("i16", arrow::ArrowType::int16(), arrow::Int16Builder{}, values(std::int16_t{-32768}, std::int16_t{32767}, std::int16_t{0}, std::int16_t{-1}, std::int16_t{7}));
    add("i32", arrow::ArrowType::int32(), arrow::Int32Builder{}, values(INT32_MIN, INT32_MAX, 0, -1, 9));
    add("i64", arrow::ArrowType::int64(), arrow::Int64Builder{}, values(I64{INT64_MIN}, I64{INT64_MAX}, I64{0}, I64{-1}, I64{1'000'000'007}));
    add("u8", arrow::ArrowType::uint8(), arrow::UInt8Builder{}, values(std::uint8_t{0}, std::uint8_t{255}, std::uint8_t{1}, std::uint8_t{128}, std::uint8_t{9}));
    add("u16", arrow::ArrowType::uint16(), arrow::UInt16Builder{}, values(std::uint16_t{0}, std::uint16_t{65535}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}));
    add("u32", arrow::ArrowType::uint32(), arrow::UInt32Builder{}, values(std::uint32_t{0}, UINT32_MAX, std::uint32_t{1}, std::uint32_t{2}, std::uint32_t{3}));
    // The last three values straddle the signed limit: 2^63 - 1 still fits an int64, 2^63 and 2^63
    // + 1 do not. A double cannot hold 2^63 + 1 exactly, so a detour through either type shows.
    add("u64", arrow::ArrowType::uint64(), arrow::UInt64Builder{},
        values(U64{0}, U64{UINT64_MAX}, U64{INT64_MAX}, U64{1} << 63, U64{(U64{1} << 63) + 1}));
    // 0.1f widened to double is about 0.10000000149, so this cell tells a value printed as a float
    // from one printed as a double.
    add("f32", arrow::ArrowType::float32(), arrow::Float32Builder{}, values(0.1f, -0.0f, static_cast<float>(nan), static_cast<float>(-inf), 3.4e38f));
    add("f64", arrow::ArrowType::float64(), arrow::Float64Builder{}, values(-0.0, nan, inf, 1e16, 2.5e-7));
    // Holds float64 edges the column before has no slot for: 5e-324 is the smallest positive
    // double and the last value the largest finite one.
    add("f64b", arrow::ArrowType::float64(), arrow::Float64Builder{}, values(-inf, 1.0, 0.1, 5e-324, 1.7976931348623157e308));
    add("b", arrow::ArrowType::boolean(), arrow::BooleanBuilder{}, values(true, false, true, false, true));
    auto texts = [](auto... items) {
        return [list = std::vector<std::string>{items...}](auto& builder, std::size_t r) {
            static_cast<void>(builder.append(std::string_view(list[r])));
        };
    };
    add("s", arrow::ArrowType::utf8(), arrow::StringBuilder{},
        texts(std::string(""), std::string("quote \" and \\ back"), std::string("tab\tline\ncontrol\x01"),
              std::string("caf\xc3\xa9 \xe2\x82\xac"), std::string("plain")));
    // The explicit length 2 keeps the leading zero byte; built from the literal alone, the string
    // would end there and be empty.
    add("bin", arrow::ArrowType::binary(), arrow::BinaryBuilder(arrow::ArrowType::binary()),
        texts(std::string(""), std::string("\x00\xff", 2), std::string("abc"), std::string("\x7f"), std::string("\x10\x20")));
    add("fsb", arrow::ArrowType::fixed_size_binary(3), arrow::FixedSizeBinaryBuilder(3), [](auto& builder, std::size_t r) {
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(r), 0xab, 0xff};
        builder.append(bytes);
    });
    // The integers are unscaled: with scale 2, -5 stands for -0.05 and 123456 for 1234.56.
    add("dec", arrow::ArrowType::decimal128(20, 2), arrow::Decimal128Builder(arrow::ArrowType::decimal128(20, 2)),
        values(platform::int128{0}, platform::int128{-5}, platform::int128{123456}, platform::int128{-100},
               static_cast<platform::int128>(INT64_MIN) * 1000));
    add("dec0", arrow::ArrowType::decimal128(10, 0), arrow::Decimal128Builder(arrow::ArrowType::decimal128(10, 0)),
        values(platform::int128{0}, platform::int128{-7}, platform::int128{42}, platform::int128{1}, platform::int128{-1}));
    // Days since 1970-01-01: -1 is 1969-12-31, -719162 is 0001-01-01 and 2932896 is 9999-12-31.
    add("d32", arrow::ArrowType::date32(), arrow::Int32Builder(arrow::ArrowType::date32(), 0), values(0, -1, 19000, -719162, 2932896));
    // Milliseconds since the epoch. The last two are not whole days: 12'345 is 12.345 seconds past
    // midnight.
    add("d64", arrow::ArrowType::date64(), arrow::Int64Builder(arrow::ArrowType::date64(), 0),
        values(I64{0}, I64{86'400'000}, I64{-86'400'000}, I64{1'600'000'000'000}, I64{12'345}));
    add("ts", arrow::ArrowType::timestamp_ns(), arrow::Int64Builder(arrow::ArrowType::timestamp_ns(), 0),
        values(I64{0}, I64{-1}, I64{1'700'000'000'123'456'789}, I64{INT64_MIN}, I64{INT64_MAX}));
    // 86'399'999'999'999 is 23:59:59.999999999, the last nanosecond of a day, while -1 falls
    // outside a day.
    add("t64", arrow::ArrowType::time64_ns(), arrow::Int64Builder(arrow::ArrowType::time64_ns(), 0),
        values(I64{0}, I64{1}, I64{-1}, I64{86'399'999'999'999}, I64{256}));
    add("iv", arrow::ArrowType::interval_month_day_nano(), arrow::IntervalBuilder{},
        values(arrow::MonthDayNano{}, arrow::MonthDayNano{.months = 1, .days = -2, .nanoseconds = 3},
               arrow::MonthDayNano{.months = -1, .days = 0, .nanoseconds = 0},
               arrow::MonthDayNano{.months = 0, .days = 0, .nanoseconds = INT64_MIN},
               arrow::MonthDayNano{.months = 12, .days = 31, .nanoseconds = 1}));
    add("v", arrow::ArrowType::fixed_size_list_float32(3), arrow::FixedSizeListBuilder(3), [](auto& builder, std::size_t r) {
        const float items[5][3] = {{0.5f, -0.0f, 1e-7f},
                                   {static_cast<float>(nan), static_cast<float>(inf), 0.1f},
                                   {1.0f, 2.0f, 3.0f},
                                   {-1e30f, 1e30f, 0.0f},
                                   {0.25f, 0.125f, 7.0f}};
        builder.append(std::span<const float>(items[r], 3));
    });
    // The callable ignores the row and appends a null itself, so together with the helper's
    // closing null all six cells are null.
    add("nothing", arrow::ArrowType::null(), arrow::NullBuilder{}, [](auto& builder, std::size_t) { builder.append_null(); });
    // A second column named "i8": the row object keeps one member there.
    add("i8", arrow::ArrowType::utf8(), arrow::StringBuilder{},
        texts(std::string("a"), std::string("b"), std::string("c"), std::string("d"), std::string("e")));
    auto batch = arrow::RecordBatch::make(arrow::make_schema(std::move(fields)), std::move(columns));
    return std::make_shared<const arrow::RecordBatch>(std::move(batch.value()));
}

}  // namespace rerazuder::kit::testing
