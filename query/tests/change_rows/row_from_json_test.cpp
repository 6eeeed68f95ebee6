#include "query/src/change_rows/row_from_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;

json::JsonValue parsed(const std::string& text) {
    auto value = json::parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : json::JsonValue();
}

std::string row_outcome(const std::string& text) {
    auto row = row_from_value(parsed(text));
    if (!row) return row.error().message;
    return "ok";
}

TEST(RowFromJsonTest, BothFormsReadTheSameRow) {
    auto from_array = row_from_value(parsed(R"([5, 9, {"2": {"Int64": -3}}, false])"));
    auto from_object = row_from_value(
        parsed(R"({"deleted": false, "columns": {"2": {"Int64": -3}}, "committed_epoch": 9, "row_id": 5, "x": [1]})"));
    ASSERT_TRUE(from_array) << from_array.error().message;
    ASSERT_TRUE(from_object) << from_object.error().message;
    EXPECT_EQ(*from_array, *from_object);
    EXPECT_EQ(from_array->row_id.value, 5u);
    EXPECT_EQ(from_array->committed_epoch, 9u);
    EXPECT_FALSE(from_array->deleted);
    ASSERT_EQ(from_array->columns.size(), 1u);
    EXPECT_EQ(from_array->columns.at(2), core::Value::int64(-3));
}

TEST(RowFromJsonTest, RowsAndTheirColumnKeysAreRefusedWithTheirMessages) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        {R"([5, 9, {}])", "invalid length 3, expected struct Row with 4 elements"},
        {R"([5, 9, {}, false, 1])", "invalid length 5, expected fewer elements in array"},
        {R"({"row_id": 5, "committed_epoch": 9, "columns": {}})", "missing field `deleted`"},
        {R"({"row_id": 5, "deleted": true})", "missing field `committed_epoch`"},
        {R"([5, 9, [], false])", "invalid type: sequence, expected a map"},
        {R"([5, 9, {"a": "Null"}, false])", "invalid value: expected key to be a number in quotes"},
        {R"([5, 9, {"": "Null"}, false])", "invalid value: expected key to be a number in quotes"},
        {R"([5, 9, {"1 ": "Null"}, false])", "invalid value: expected key to be a number in quotes"},
        {R"([5, 9, {"65536": "Null"}, false])", "invalid value: integer `65536`, expected u16"},
        {R"([5, 9, {"-1": "Null"}, false])", "invalid value: integer `-1`, expected u16"},
        {R"([5, 9, {"65535": "Null"}, false])", "ok"},
        {R"([-1, 9, {}, false])", "invalid value: integer `-1`, expected u64"},
        {R"([18446744073709551615, 9, {}, false])", "ok"},
        {R"([5.0, 9, {}, false])", "invalid type: floating point `5.0`, expected u64"},
        {R"("row")", R"(invalid type: string "row", expected struct Row)"},
    };
    for (const Case& c : cases) EXPECT_EQ(row_outcome(c.text), c.outcome) << c.text;
}

TEST(RowFromJsonTest, Lists) {
    auto empty = row_list_from_value(parsed("[]"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto two = row_list_from_value(parsed(R"([[1, 1, {}, false], {"row_id": 2, "committed_epoch": 1, "columns": {}, "deleted": true}])"));
    ASSERT_TRUE(two) << two.error().message;
    ASSERT_EQ(two->size(), 2u);
    EXPECT_TRUE((*two)[1].deleted);
    auto object = row_list_from_value(parsed("{}"));
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().message, "invalid type: map, expected a sequence");
}

TEST(RowFromJsonTest, CellsUseTheOneValueReader) {
    auto cell = [](const std::string& text) { return cell_value_from_value(parsed(text)); };
    EXPECT_EQ(cell(R"("Null")"), core::Value::null());
    EXPECT_EQ(cell(R"({"Null": null})"), core::Value::null());
    EXPECT_EQ(cell(R"({"Float64": 2})"), core::Value::float64(2.0));
    EXPECT_EQ(cell(R"({"Json": [123, 125]})"), core::Value::json(std::string_view("{}")));
    EXPECT_EQ(cell(R"({"Embedding": [1, 2.5, 1e39]})"),
              core::Value::embedding({1.0f, 2.5f, std::numeric_limits<float>::infinity()}));
    EXPECT_EQ(cell(R"({"Decimal": -12345})"), core::Value::decimal(core::Int128{-12345}));
    auto wrong = cell(R"({"Int64": 9223372036854775808})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid value: integer `9223372036854775808`, expected i64");
    auto unit = cell(R"("Int64")");
    ASSERT_FALSE(unit);
    EXPECT_EQ(unit.error().message, "invalid type: unit variant, expected newtype variant");
}

std::string cell_outcome(const std::string& text) {
    auto cell = cell_value_from_value(parsed(text));
    if (!cell) return cell.error().message;
    return "ok";
}

TEST(RowFromJsonTest, CellContentIsRefusedWithItsMessages) {
    const std::string names =
        "one of `Null`, `Bool`, `Int64`, `Float64`, `Bytes`, `Embedding`, `Decimal`, `Interval`, `Uuid`, "
        "`Json`, `GeneratedEmbedding`";
    const std::string sixteen = "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15";
    struct Case {
        std::string text;
        std::string outcome;
    };
    const Case cases[] = {
        // The cell's own shape.
        {R"({"Null": false})", "invalid type: boolean `false`, expected unit"},
        {R"({"Bool": true, "Int64": 1})", "invalid value: map, expected map with a single key"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"int64": 1})", "unknown variant `int64`, expected " + names},
        {R"("Nope")", "unknown variant `Nope`, expected " + names},
        {R"(7)", "invalid type: integer `7`, expected string or map"},
        {R"([])", "invalid type: sequence, expected string or map"},
        {R"("Interval")", "invalid type: unit variant, expected struct variant"},
        {R"("Uuid")", "invalid type: unit variant, expected newtype variant"},
        {R"("Bool")", "invalid type: unit variant, expected newtype variant"},
        // Bool.
        {R"({"Bool": false})", "ok"},
        {R"({"Bool": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"Bool": "true"})", R"(invalid type: string "true", expected a boolean)"},
        {R"({"Bool": null})", "invalid type: null, expected a boolean"},
        // Int64, Float64, Decimal.
        {R"({"Int64": 2.5})", "invalid type: floating point `2.5`, expected i64"},
        {R"({"Float64": null})", "invalid type: null, expected f64"},
        {R"({"Decimal": 1.5})", "invalid type: floating point `1.5`, expected i128"},
        {R"({"Decimal": 18446744073709551615})", "ok"},
        // Byte arrays.
        {R"({"Bytes": [0, 256]})", "invalid value: integer `256`, expected u8"},
        {R"({"Bytes": [1.5]})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"Json": "{}"})", R"(invalid type: string "{}", expected a sequence)"},
        {R"({"Embedding": [null]})", "invalid type: null, expected f32"},
        // Interval.
        {R"({"Interval": {"nanos": 3, "months": 1, "days": 2, "x": {}}})", "ok"},
        {R"({"Interval": [1, 2, 3]})", "invalid type: sequence, expected struct variant"},
        {R"({"Interval": 5})", "invalid type: integer `5`, expected struct variant"},
        {R"({"Interval": null})", "invalid type: null, expected struct variant"},
        {R"({"Interval": {"months": 1, "days": 2}})", "missing field `nanos`"},
        {R"({"Interval": {"days": 2}})", "missing field `months`"},
        {R"({"Interval": {}})", "missing field `months`"},
        {R"({"Interval": {"months": 1, "days": 2147483648, "nanos": 3}})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"Interval": {"months": 1, "days": -2147483649, "nanos": 3}})",
         "invalid value: integer `-2147483649`, expected i32"},
        {R"({"Interval": {"months": 9223372036854775808, "days": 2, "nanos": 3}})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"Interval": {"months": 1, "days": 2.0, "nanos": 3}})",
         "invalid type: floating point `2.0`, expected i32"},
        {R"({"Interval": {"months": 1, "days": 2, "nanos": "3"}})",
         R"(invalid type: string "3", expected i64)"},
        // Uuid.
        {R"({"Uuid": [)" + sixteen + "]}", "ok"},
        {R"({"Uuid": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]})",
         "invalid length 15, expected an array of length 16"},
        {R"({"Uuid": []})", "invalid length 0, expected an array of length 16"},
        {R"({"Uuid": [)" + sixteen + ", 16]}", "invalid length 17, expected fewer elements in array"},
        {R"({"Uuid": [256, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]})",
         "invalid value: integer `256`, expected u8"},
        {R"({"Uuid": [-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"Uuid": "00010203-0405-0607-0809-0a0b0c0d0e0f"})",
         R"(invalid type: string "00010203-0405-0607-0809-0a0b0c0d0e0f", expected an array of length 16)"},
        {R"({"Uuid": {}})", "invalid type: map, expected an array of length 16"},
    };
    for (const Case& c : cases) EXPECT_EQ(cell_outcome(c.text), c.outcome) << c.text;

    EXPECT_EQ(cell_value_from_value(parsed(R"({"Interval": {"nanos": 3, "months": 1, "days": 2}})")),
              core::Value::interval({1, 2, 3}));
    EXPECT_EQ(cell_value_from_value(parsed(R"({"Bool": true})")), core::Value::boolean(true));
    auto uuid = cell_value_from_value(parsed(R"({"Uuid": [)" + sixteen + "]}"));
    ASSERT_TRUE(uuid) << uuid.error().message;
    EXPECT_EQ(*uuid, core::Value::uuid({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

}  // namespace
}  // namespace rerazuder::query
