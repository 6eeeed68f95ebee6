// Arrow cells as engine values, one row per Arrow type.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "query/src/arrow/builders.h"
#include "query/src/ddl/arrow_cells.h"

namespace rerazuder::query::ddl {
namespace {

// Builds a two-slot array with the value at index 0 and a null at index 1, the layout the checks
// below rely on.
template <class Builder, class T>
arrow::ArrayRef one(T value) {
    Builder builder;
    builder.append(value);
    builder.append_null();
    return builder.finish();
}

// Turns success and failure alike into text, so an unexpected error appears in the comparison
// instead of being dereferenced.
std::string shown(const QueryResult<core::Value>& value) {
    if (!value) return "error: " + to_string(value.error());
    return core::value_debug(*value);
}

TEST(ArrowCells, EveryTypeAsAnEngineValue) {
    struct Case {
        std::string name;
        arrow::ArrayRef array;
        core::Value expected;
    };
    // These types need a type argument or an append that returns a result, so they are built by
    // hand in the same value-then-null layout. The empty string matters: it must become an empty
    // byte value, distinct from the null after it.
    arrow::StringBuilder text;
    (void)text.append(std::string_view(""));
    text.append_null();
    arrow::BinaryBuilder binary(arrow::ArrowType::binary());
    (void)binary.append(std::string_view("ab"));
    binary.append_null();
    arrow::Int32Builder date(arrow::ArrowType::date32(), 0);
    // Dates and timestamps come through as their raw stored integers, so a date of -1 stays -1 and
    // a nanosecond stamp of 1 stays 1.
    date.append(-1);
    date.append_null();
    arrow::Int64Builder stamp(arrow::ArrowType::timestamp_ns(), 0);
    stamp.append(1);
    stamp.append_null();
    const std::vector<Case> cases = {
        {"int8", one<arrow::Int8Builder>(std::int8_t{-1}), core::Value::int64(-1)},
        {"int16", one<arrow::Int16Builder>(std::int16_t{-300}), core::Value::int64(-300)},
        {"int32", one<arrow::Int32Builder>(std::int32_t{-70000}), core::Value::int64(-70000)},
        {"uint8", one<arrow::UInt8Builder>(std::uint8_t{255}), core::Value::int64(255)},
        {"uint32", one<arrow::UInt32Builder>(std::uint32_t{4294967295u}), core::Value::int64(4294967295)},
        {"uint64 max signed", one<arrow::UInt64Builder>(std::uint64_t{9223372036854775807u}),
         core::Value::int64(std::numeric_limits<std::int64_t>::max())},
        {"float32", one<arrow::Float32Builder>(1.5f), core::Value::float64(1.5)},
        {"float64", one<arrow::Float64Builder>(0.25), core::Value::float64(0.25)},
        {"date32", date.finish(), core::Value::int64(-1)},
        {"timestamp", stamp.finish(), core::Value::int64(1)},
        {"utf8 empty", text.finish(), core::Value::bytes({})},
        {"binary", binary.finish(), core::Value::bytes({'a', 'b'})},
    };
    // Each array is read twice, so every listed type is checked both for its conversion and for
    // its null.
    for (const Case& c : cases) {
        EXPECT_EQ(shown(extract_ctas_value(*c.array, 0)), core::value_debug(c.expected)) << c.name;
        EXPECT_EQ(shown(extract_ctas_value(*c.array, 1)), core::value_debug(core::Value::null())) << c.name;
    }
}

TEST(ArrowCells, Refusals) {
    // 2^63 is the first unsigned value beyond the signed range. Its neighbour 2^63 - 1 is accepted
    // in the table above, so the two pin the boundary from both sides.
    const auto big = one<arrow::UInt64Builder>(std::uint64_t{9223372036854775808u});
    EXPECT_EQ(shown(extract_ctas_value(*big, 0)),
              "error: schema error: value 9223372036854775808 does not fit a signed 64-bit column");
    // The array holds two slots, so index 2 is the first one out of range.
    const auto three = one<arrow::Int64Builder>(std::int64_t{1});
    EXPECT_NE(shown(extract_ctas_value(*three, 2)).find("Arrow row index 2 exceeds array length 2"),
              std::string::npos);
    arrow::PrimitiveBuilder<std::int64_t> time(arrow::ArrowType::time64_ns());
    time.append(5);
    time.append_null();
    const auto times = time.finish();
    EXPECT_NE(shown(extract_ctas_value(*times, 0)).find("CTAS does not support value extraction from Arrow type"),
              std::string::npos);
    // A null cell is Null even where the type has no conversion.
    EXPECT_EQ(shown(extract_ctas_value(*times, 1)), core::value_debug(core::Value::null()));

    // 9223372036 seconds times 10^9 is 9223372036000000000, just under the int64 maximum of
    // 9223372036854775807. One second more passes it and must be reported, not wrapped.
    EXPECT_EQ(*timestamp_to_nanos(9223372036, 1'000'000'000), 9223372036000000000);
    EXPECT_EQ(to_string(timestamp_to_nanos(9223372037, 1'000'000'000).error()),
              "arrow error: timestamp overflows nanosecond storage");
    // The second argument is the number of nanoseconds per unit, so one millisecond becomes
    // 1000000.
    EXPECT_EQ(*timestamp_to_nanos(1, 1'000'000), 1'000'000);
}

}  // namespace
}  // namespace rerazuder::query::ddl
