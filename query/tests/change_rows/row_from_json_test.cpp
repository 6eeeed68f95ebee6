#include "query/src/change_rows/row_from_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/src/json/json_reader.h"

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

}  // namespace
}  // namespace rerazuder::query
