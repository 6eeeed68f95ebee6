#include <gtest/gtest.h>

#include "kit-core/src/schema/table.h"
#include "kit_schema_fixtures.h"
#include "platform/include/json.h"

namespace rerazuder::kit {
namespace {

namespace json = platform::json;
using testing::column;

json::JsonObject row(std::string_view text) {
    auto parsed = json::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed->as_object();
}

// The message for one value in a one-column table, or "" when it passes.
std::string check(const Column& c, std::string_view value) {
    Table t = testing::table(1, "t", {c});
    auto error = t.validate_row(row(std::string(R"({"v":)") + std::string(value) + "}"));
    return error ? error->message : "";
}

Column of(StorageType type) { return column(1, "v", type); }

TEST(KitRowValidationTest, StorageTypes) {
    using S = StorageType;
    struct Case {
        S type;
        std::string value;
        bool passes;
    };
    const std::vector<Case> cases = {
        {S::Bool, "true", true},           {S::Bool, "1", false},
        {S::Int64, "-9223372036854775808", true},
        {S::Int64, "9223372036854775807", true},
        {S::Int64, "9223372036854775808", false},
        {S::Int64, "5.0", false},          {S::Int64, "\"5\"", false},
        {S::Int8, "127", true},            {S::Int8, "-128", true},
        {S::Int8, "1000", false},          {S::Int8, "-129", false},
        {S::Int16, "32768", false},        {S::Int32, "-2147483648", true},
        {S::Int32, "2147483648", false},
        {S::Float32, "3.4e38", true},      {S::Float32, "1e300", false},
        {S::Float32, "-1e39", false},      {S::Float64, "5", true},
        {S::Float64, "1e300", true},       {S::Text, "\"x\"", true},
        {S::Text, "1", false},             {S::Bytes, "[1, \"a\"]", true},
        {S::Bytes, "{}", false},           {S::Json, "{\"a\": 1}", true},
        {S::Interval, "{}", false},        {S::Uuid, "true", false},
        {S::DateTime, "\"2024\"", true},   {S::Embedding, "[]", true},
        {S::Embedding, "[1, 2.5]", true},  {S::Embedding, "[\"a\"]", false},
        {S::Sparse, "[]", true},           {S::Sparse, "[[3, 0.5], [18446744073709551615, 1]]", true},
        {S::Sparse, "[[-1, 1]]", false},   {S::Sparse, "[[1.0, 1]]", false},
        {S::Sparse, "[[1, 2, 3]]", false}, {S::Sparse, "[[1, \"w\"]]", false},
        // A column whose engine type is not bytes takes only what becomes a
        // cell of that type.
        {S::Uuid, "\"123e4567-e89b-12d3-a456-426614174000\"", true},
        {S::Uuid, "\"123E4567E89B12D3A456426614174000\"", true},
        {S::Uuid, "\"123e4567-e89b-12d3-a456-42661417400\"", false},
        {S::Uuid, "\"hello\"", false},   {S::Uuid, "[1, 2]", false},
        {S::Uuid, "7", false},
        {S::Date64, "86400000", true},     {S::Date64, "\"2024-01-01\"", false},
        {S::Time64, "5", true},            {S::Time64, "1.5", false},
        {S::TimestampNanos, "\"now\"", false},
        {S::Decimal128, "\"1.5\"", false}, {S::Interval, "5", false},
        {S::Array, "[1]", false},
        {S::Json, "5", true},              {S::Json, "true", true},
        {S::JsonNative, "\"x\"", true},  {S::JsonNative, "{}", false},
    };
    for (const Case& c : cases) {
        const std::string expected =
            c.passes ? "" : "must be " + std::string(storage_type_name(c.type));
        EXPECT_EQ(check(of(c.type), c.value), expected)
            << storage_type_name(c.type) << " " << c.value;
    }
}

TEST(KitRowValidationTest, BoundsAndLengths) {
    Column bounded = of(StorageType::Json);
    bounded.min = 0;
    bounded.max = 2.5;
    Column big = of(StorageType::Float64);
    big.max = 1000000;
    Column text = of(StorageType::Text);
    text.min_length = 3;
    text.max_length = 4;
    Column arr = of(StorageType::Json);
    arr.min_length = 3;
    arr.max_length = 2;  // both broken: arrays test the upper bound first
    Column str_both = of(StorageType::Json);
    str_both.min_length = 3;
    str_both.max_length = 2;  // strings test the lower bound first
    // One bound alone is still held.
    Column floor = of(StorageType::Int64);
    floor.min = 10;
    Column short_text = of(StorageType::Text);
    short_text.max_length = 2;
    Column long_text = of(StorageType::Text);
    long_text.min_length = 2;
    struct Case {
        const Column& column;
        std::string value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {bounded, "-1", "must be at least 0"},
        {bounded, "3", "must be at most 2.5"},
        {bounded, "\"long string\"", ""},
        {big, "1e7", "must be at most 1000000"},
        {text, "\"\u00e9\u00e9\u00e9\"", ""},
        {text, "\"ab\"", "must have length at least 3"},
        {text, "\"abcde\"", "must have length at most 4"},
        {arr, "[1, 2, 3, 4]", "must have length at most 2"},
        {arr, "{\"a\": 1}", "must have length at least 3"},
        {str_both, "\"abcd\"", "must have length at most 2"},
        {str_both, "\"a\"", "must have length at least 3"},
        {floor, "9", "must be at least 10"},
        {floor, "10", ""},
        {short_text, "\"abc\"", "must have length at most 2"},
        {long_text, "\"a\"", "must have length at least 2"},
        {long_text, "\"ab\"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.column, c.value), c.message) << c.value;
}

TEST(KitRowValidationTest, NullsOrderAndText) {
    Column name = column(1, "name", StorageType::Text);
    Column nick = column(2, "nick", StorageType::Text);
    nick.nullable = true;
    Column vec = column(3, "vec", StorageType::Embedding);
    EmbeddingSource generated;
    generated.kind = EmbeddingSourceKind::GeneratedColumnSpec;
    vec.embedding_source = generated;
    Column age = column(4, "age", StorageType::Int64);
    age.enum_values = std::vector<std::string>{"x"};
    age.regex = "^$";
    Table users = testing::table(1, "users", {name, nick, vec, age});

    auto error = users.validate_row(row(R"({"age": 1, "other": {}})"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), R"(validation error in table "users", column "name": cannot be null)");
    error = users.validate_row(row(R"({"name": 5, "age": "x"})"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->column, "name");
    EXPECT_EQ(error->message, "must be Text");
    error = users.validate_row(row(R"({"name": "n", "nick": null, "age": null})"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->column, "age");
    EXPECT_EQ(error->message, "cannot be null");
    // Enumerations and patterns are the engine's to check.
    EXPECT_FALSE(users.validate_row(row(R"({"name": "n", "age": 7})")));
}

// One walk that fills and checks answers as null appended for each missing
// column in column order and then validate_row; a passing row comes out
// filled so, whatever order and extra members it came in with, and is told
// in column order when each column's member ends at the column's index.
TEST(KitRowValidationTest, FillAndValidateIsFillThenValidate) {
    Column id = column(1, "id");
    Column name = column(2, "name", StorageType::Text);
    name.nullable = true;
    Column score = column(3, "score", StorageType::Float64);
    score.nullable = true;
    score.max = 10;
    Table t = testing::table(1, "t", {id, name, score});
    struct Case {
        std::string given;
        // The filled row when it passes, else the broken rule's text.
        std::string filled;
        bool passes;
        bool in_column_order = false;
    };
    const std::vector<Case> cases = {
        {R"({"id": 1, "name": "a", "score": 2})", R"({"id":1,"name":"a","score":2})", true, true},
        {R"({"id": 1})", R"({"id":1,"name":null,"score":null})", true, true},
        {R"({"id": 1, "name": "a"})", R"({"id":1,"name":"a","score":null})", true, true},
        {R"({"id": 1, "score": 2})", R"({"id":1,"score":2,"name":null})", true, false},
        {R"({"id": 1, "name": "a", "score": 2, "x": 0})", R"({"id":1,"name":"a","score":2,"x":0})", true, true},
        {R"({"id": 1, "x": 0, "name": "a", "score": 2})", R"({"id":1,"x":0,"name":"a","score":2})", true, false},
        {R"({"score": 3, "id": 2})", R"({"score":3,"id":2,"name":null})", true},
        {R"({"name": "b", "x": [1], "id": 3})", R"({"name":"b","x":[1],"id":3,"score":null})", true},
        {R"({"id": null, "name": "c"})", R"(validation error in table "t", column "id": cannot be null)", false},
        {R"({"name": "c"})", R"(validation error in table "t", column "id": cannot be null)", false},
        {R"({"id": 4, "name": 5})", R"(validation error in table "t", column "name": must be Text)", false},
        {R"({"id": 5, "score": 11})", R"(validation error in table "t", column "score": must be at most 10)", false},
    };
    for (const Case& c : cases) {
        json::JsonObject filled = row(c.given);
        for (const Column& col : t.columns) {
            if (!filled.contains(col.name)) filled.insert(col.name, json::JsonValue(nullptr));
        }
        const auto expected = t.validate_row(filled);
        json::JsonObject walked = row(c.given);
        bool in_column_order = !c.in_column_order;
        const auto error = t.fill_and_validate_row(walked, in_column_order);
        ASSERT_EQ(error, expected) << c.given;
        ASSERT_EQ(!error, c.passes) << c.given;
        json::JsonObject walked_alone = row(c.given);
        EXPECT_EQ(t.fill_and_validate_row(walked_alone), expected) << c.given;
        if (error) {
            EXPECT_EQ(error->text(), c.filled) << c.given;
        } else {
            EXPECT_EQ(json::to_json_string(json::JsonValue(walked)), c.filled) << c.given;
            EXPECT_EQ(walked_alone, walked) << c.given;
            EXPECT_EQ(in_column_order, c.in_column_order) << c.given;
        }
    }
}

TEST(KitRowValidationTest, SameNameComparesEveryByte) {
    const std::string long_name(40, 'n');
    std::string long_other = long_name;
    long_other.back() = 'm';
    struct Case {
        std::string_view a;
        std::string_view b;
        bool same;
    };
    const Case cases[] = {
        {"", "", true},          {"id", "id", true},          {"id", "ix", false},
        {"id", "i", false},      {"i", "id", false},          {"name_of_sixteen_", "name_of_sixteen_", true},
        {"name_of_sixteen_", "name_of_sixteen.", false},      {long_name, long_name, true},
        {long_name, long_other, false},
    };
    for (const Case& c : cases) EXPECT_EQ(same_name(c.a, c.b), c.same) << c.a << " / " << c.b;
    // Every length up to past the longest compared without memcmp, a byte
    // changed at each place in turn: the loads from either end cover it.
    for (std::size_t length = 1; length <= 18; ++length) {
        const std::string name = long_name.substr(0, length);
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = name;
            other[at] = 'm';
            EXPECT_FALSE(same_name(name, other)) << length << " at " << at;
            EXPECT_FALSE(same_name(other, name)) << length << " at " << at;
        }
        EXPECT_TRUE(same_name(name, std::string(name))) << length;
    }
}

}  // namespace
}  // namespace rerazuder::kit
