/*
 * Tests the JSON and series table functions through evaluate_table_call, and the JSON path parser
 * and the series module argument reader on their own. Small helpers build typed arguments, and
 * rows_of flattens the resulting batch, or its error, into one string. A case therefore checks row
 * order, column order and NULLs with a single comparison. Whether an argument is a literal travels
 * beside its type, because these functions refuse anything else.
 */
#include "query/src/functions/table_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/src/functions/json_paths.h"
#include "query/src/functions/json_table_rows.h"
#include "query/src/records/json_values.h"

namespace rerazuder::query::functions {
namespace {

// The true beside the type code marks a literal; not_literal below sets it to false.
TableArgument text(std::string value) { return {{TypeCode::Utf8, true}, SqlValue::text(std::move(value))}; }
// The value is held as int64 whatever the code says, so a case can vary the declared type alone:
// series takes Int64, Int32 and UInt32 but refuses Int16.
TableArgument integer(std::int64_t value, TypeCode code = TypeCode::Int64) {
    return {{code, true}, SqlValue::int64(value)};
}
// Holds the same NULL value as not_literal, but flagged as a literal, so the two refusals are
// reached from different sides.
TableArgument null_literal() { return {{TypeCode::Null, true}, SqlValue::null()}; }
TableArgument float_literal(double value) { return {{TypeCode::Float64, true}, SqlValue::float64(value)}; }
// A column or any other expression: typed, but no literal.
TableArgument not_literal(TypeCode code) { return {{code, false}, SqlValue::null()}; }

// Handles Int64 and text columns only; anything that is not Int64 is read as text. The null check
// comes first, since a null slot has no meaningful value. SQL NULL prints as NULL, while a JSON
// null in a text column prints as null.
std::string cell(const arrow::Array& array, std::size_t row) {
    if (array.is_null(row)) return "NULL";
    if (array.type().code() == TypeCode::Int64) return std::to_string(array.values<std::int64_t>()[row]);
    return std::string(array.text(row));
}

// Rows as "c0,c1,... | ..." or "error: ...".
std::string rows_of(TableFunction function, const std::vector<TableArgument>& args,
                    std::vector<std::size_t> columns = {}) {
    auto batch = evaluate_table_call(function, args);
    if (!batch) return "error: " + batch.error().text();
    // An empty list stands for all columns. It can be filled only now, because the count comes
    // from the batch.
    if (columns.empty()) {
        for (std::size_t c = 0; c < batch->num_columns(); ++c) columns.push_back(c);
    }
    // A batch without rows stays the empty string, which no error can be mistaken for.
    std::string out;
    for (std::size_t row = 0; row < batch->num_rows(); ++row) {
        if (row > 0) out += " | ";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out += ",";
            out += cell(*batch->column(columns[i]), row);
        }
    }
    return out;
}

using F = TableFunction;

// json_each lists the children of the root, or the root itself if it is a scalar other than null;
// json_tree lists every node, parents before children. For {"a": [1]} the tree gives the object as
// id 0, its member a as id 1 with parent 0, and the 1 as id 2 with parent 1, fullkey $.a[0] and
// path $.a.
TEST(JsonTableRows, EachAndTreeRowsByValueKind) {
    struct Case {
        F function;
        std::vector<TableArgument> args;
        const char* expected;  // key,value,type,atom,id,parent,fullkey,path per row
    };
    // Atom is NULL for arrays, objects and JSON null, and repeats the value otherwise. true and
    // false appear as 1 and 0, so only the type column tells them from integers. -0 and 2e0 are
    // reals, shown as -0.0 and 2.0. A path that finds nothing gives json_each no rows, but
    // json_tree one null row under that path.
    const Case cases[] = {
        {F::JsonEach, {text("[10, \"a\", null, true, 1.5, {\"k\": 2}]")},
         "0,10,integer,10,0,NULL,$[0],$ | 1,a,text,a,1,NULL,$[1],$ | 2,null,null,NULL,2,NULL,$[2],$ | "
         "3,1,true,1,3,NULL,$[3],$ | 4,1.5,real,1.5,4,NULL,$[4],$ | 5,{\"k\":2},object,NULL,5,NULL,$[5],$"},
        {F::JsonEach, {text("[]")}, ""},
        {F::JsonEach, {text("{}")}, ""},
        {F::JsonTree, {text("[]")}, "NULL,[],array,NULL,0,NULL,$,$"},
        {F::JsonEach, {text("null")}, ""},
        {F::JsonTree, {text("null")}, "NULL,null,null,NULL,0,NULL,$,$"},
        {F::JsonEach, {text("{\"a\":1}"), text("$.b")}, ""},
        {F::JsonTree, {text("{\"a\":1}"), text("$.b")}, "NULL,null,null,NULL,0,NULL,$.b,$.b"},
        {F::JsonEach, {text("5")}, "NULL,5,integer,5,0,NULL,$,$"},
        {F::JsonEach, {text("[false, -0, 2e0]")},
         "0,0,false,0,0,NULL,$[0],$ | 1,-0.0,real,-0.0,1,NULL,$[1],$ | 2,2.0,real,2.0,2,NULL,$[2],$"},
        {F::JsonTree, {text("{\"a\": [1]}")},
         "NULL,{\"a\":[1]},object,NULL,0,NULL,$,$ | a,[1],array,NULL,1,0,$.a,$ | 0,1,integer,1,2,1,$.a[0],$.a"},
        {F::JsonbTree, {text("{\"a\":{\"b\":[7]}}")},
         "NULL,{\"a\":{\"b\":[7]}},object,NULL,0,NULL,$,$ | a,{\"b\":[7]},object,NULL,1,0,$.a,$ | "
         "b,[7],array,NULL,2,1,$.a.b,$.a | 0,7,integer,7,3,2,$.a.b[0],$.a.b"},
        {F::JsonbEach, {text("{\"a\":[1]}"), text("$.a")}, "0,1,integer,1,0,NULL,$.a[0],$.a"},
        // A root path in bracket form is kept as written.
        {F::JsonEach, {text("{\"a\":[1]}"), text("$[\"a\"]")}, "0,1,integer,1,0,NULL,$[\"a\"][0],$[\"a\"]"},
        // A repeated key keeps its first place and its last value.
        {F::JsonEach, {text("{\"a\":1,\"b\":2,\"a\":3}")},
         "a,3,integer,3,0,NULL,$.a,$ | b,2,integer,2,1,NULL,$.b,$"},
    };
    for (const Case& c : cases) {
        // The failure message reads the first argument's text, so every case here needs at least
        // one argument, and that one a text.
        EXPECT_EQ(rows_of(c.function, c.args), c.expected) << c.args[0].value.bytes();
    }
}

// The reader's nesting bound is the walk's depth bound: 127 levels walk,
// 128 are no JSON.
TEST(JsonTableRows, TheDeepestDocumentWalksAndOneLevelMoreIsRefused) {
    // Builds arrays nested to the given depth with the innermost one empty, so each level is
    // exactly one node.
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto deepest = evaluate_table_call(F::JsonTree, std::vector<TableArgument>{text(nested(127))});
    ASSERT_TRUE(deepest.has_value()) << deepest.error().text();
    EXPECT_EQ(deepest->num_rows(), 127u);
    // Column 6 is fullkey, and row 126 is the innermost array. It lies 126 steps below the root,
    // so its path is $ followed by 126 times [0].
    EXPECT_EQ(cell(*deepest->column(6), 126), "$" + [] {
        std::string path;
        for (int i = 0; i < 126; ++i) path += "[0]";
        return path;
    }());
    const std::string refused = rows_of(F::JsonTree, {text(nested(128))});
    // Only the prefix is compared; what follows is the parser's own wording.
    EXPECT_TRUE(refused.starts_with("error: invalid JSON for json_tree: ")) << refused;
}

TEST(JsonTableRows, MemberPathsQuoteWhatIsNoIdentifier) {
    // Only fullkey, column 6, is compared. A name of ASCII letters, digits and underscores that
    // does not start with a digit keeps the dot form. A space, a leading digit, an empty name, a
    // non-ASCII letter or a quote forces the bracket form, where an inner quote is escaped with a
    // backslash.
    EXPECT_EQ(rows_of(F::JsonEach, {text("{\"_x1\":1,\"a b\":2,\"1a\":3,\"\":4,\"\xc3\xa9\":5,\"q\\\"\":6}")}, {6}),
              "$._x1 | $[\"a b\"] | $[\"1a\"] | $[\"\"] | $[\"\xc3\xa9\"] | $[\"q\\\"\"]");
    EXPECT_EQ(append_json_member_path("$.a", "b_2"), "$.a.b_2");
}

TEST(JsonTableRows, RefusalsNameTheCalledFunction) {
    struct Case {
        F function;
        std::vector<TableArgument> args;
        const char* expected;
    };
    // Argument count and types are settled before any text is read, and each message names the
    // function that was called, jsonb_each included. A NULL literal gets the same refusal as a
    // number or an expression.
    const Case cases[] = {
        {F::JsonEach, {}, "error: json_each requires one JSON argument and an optional root path"},
        {F::JsonEach, {text("[1]"), text("$"), text("$")},
         "error: json_each requires one JSON argument and an optional root path"},
        {F::JsonEach, {null_literal()}, "error: json_each arguments must be string literals"},
        {F::JsonEach, {integer(1)}, "error: json_each arguments must be string literals"},
        {F::JsonEach, {not_literal(TypeCode::Utf8)}, "error: json_each arguments must be string literals"},
        {F::JsonEach, {text("[1]"), integer(1)}, "error: json_each root path must be a string literal"},
        {F::JsonbEach, {text("[1]"), null_literal()}, "error: jsonb_each root path must be a string literal"},
        {F::JsonEach, {text("[1]"), text("a")}, "error: invalid json_each root path"},
        {F::JsonTree, {text("[1]"), text("$[")}, "error: invalid json_tree root path"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows_of(c.function, c.args), c.expected);
    // The document is read before the path.
    const std::string bad = rows_of(F::JsonbTree, {text("[1,"), text("nonsense")});
    // Both arguments are bad here, and the error is about the JSON, not the path.
    EXPECT_TRUE(bad.starts_with("error: invalid JSON for jsonb_tree: ")) << bad;
    // A complete document followed by more text is refused, not read up to the point where it
    // ends.
    const std::string trailing = rows_of(F::JsonEach, {text("[1] x")});
    EXPECT_TRUE(trailing.starts_with("error: invalid JSON for json_each: ")) << trailing;
}

TEST(JsonPaths, SyntaxAndLookup) {
    struct Case {
        const char* path;
        bool valid;
        // A null pointer means that only the syntax is checked for this path.
        const char* found;  // json_value_to_sql_text of the lookup in the document below; "-" absent
    };
    // The keys hold a space, nothing at all, an apostrophe and a double quote, so that every way
    // of writing a member is needed to reach them.
    const char* document = R"({"a":{"b c":[10,20]},"":1,"x'y":2,"k\"":3})";
    // A dotted name runs to the next dot or bracket, spaces included: $.a.b c[1] goes through a
    // and b c to index 1, which is 20. An index may have a plus sign and leading zeros, so [+01]
    // is 1. 18446744073709551616 is one more than an unsigned 64-bit integer holds and is refused.
    // A well-formed path that leads nowhere is still valid and merely finds nothing.
    const Case cases[] = {
        {"$", true, nullptr},
        {"$.a.b c[1]", true, "20"},
        {"$.a[\"b c\"][+01]", true, "20"},
        {"$['x\\'y']", true, "2"},
        {"$[\"\"]", true, "1"},
        {"$[\"k\\\"\"]", true, "3"},
        {"$.a.b c[2]", true, "-"},
        {"$.z", true, "-"},
        {"", false, nullptr},
        {"a", false, nullptr},
        {" $", false, nullptr},
        {"$.", false, nullptr},
        {"$..a", false, nullptr},
        {"$[", false, nullptr},
        {"$[-1]", false, nullptr},
        {"$[#]", false, nullptr},
        {"$[+]", false, nullptr},
        {"$[1", false, nullptr},
        {"$[\"a\"", false, nullptr},
        {"$[\"a\"x]", false, nullptr},
        {"$[18446744073709551616]", false, nullptr},
        {"$x", false, nullptr},
    };
    auto read = query::parse_json_value(document);
    ASSERT_TRUE(read.has_value());
    const auto& parsed = *read;
    for (const Case& c : cases) {
        const auto path = parse_json_path(c.path);
        EXPECT_EQ(path.has_value(), c.valid) << c.path;
        // Skips the lookup for a refused path, which has no value to dereference, and for a case
        // without an expectation, whose null pointer must not reach the string comparison below.
        if (!path || c.found == nullptr) continue;
        const auto* found = json_lookup(parsed, *path);
        // A dash stands for no match and NULL for a match without SQL text, so the two cannot be
        // confused.
        EXPECT_EQ(found == nullptr ? std::string("-") : json_value_to_sql_text(*found).value_or("NULL"), c.found)
            << c.path;
    }
}

TEST(Series, ValuesEndsAndCap) {
    struct Case {
        std::vector<TableArgument> args;
        const char* expected;
    };
    // One argument is the stop, counted from 0, and the stop is included: 3 gives 0 to 3. With
    // step -2, 5 down to 1 gives 5, 3, 1. A step pointing away from the stop gives no rows, not an
    // error. A stop at either end of int64 is not itself listed: 9223372036854775806 to
    // 9223372036854775807 gives the first value alone. From 0 to 1000000 there are 1,000,001
    // values, one past the cap.
    const Case cases[] = {
        {{integer(3)}, "0 | 1 | 2 | 3"},
        {{integer(2), integer(4)}, "2 | 3 | 4"},
        {{integer(5), integer(1), integer(-2)}, "5 | 3 | 1"},
        {{integer(1), integer(5), integer(-1)}, ""},
        {{integer(5), integer(1)}, ""},
        {{integer(9223372036854775806), integer(9223372036854775807)}, "9223372036854775806"},
        {{integer(-9223372036854775807 + 1), integer(INT64_MIN), integer(-1)},
         "-9223372036854775806 | -9223372036854775807"},
        {{integer(0), integer(9223372036854775807), integer(9223372036854775807)}, "0"},
        {{integer(1, TypeCode::Int32), integer(2, TypeCode::UInt32)}, "1 | 2"},
        {{integer(1), integer(10), integer(0)}, "error: series step must not be 0"},
        {{}, "error: series requires stop, start/stop, or start/stop/step"},
        {{integer(1), integer(2), integer(3), integer(4)}, "error: series requires stop, start/stop, or start/stop/step"},
        {{float_literal(1.5)}, "error: series arguments must be integer literals"},
        {{null_literal()}, "error: series arguments must be integer literals"},
        {{text("3")}, "error: series arguments must be integer literals"},
        {{not_literal(TypeCode::Int64)}, "error: series arguments must be integer literals"},
        {{integer(1, TypeCode::Int16)}, "error: series arguments must be integer literals"},
        // Every argument is checked before the count.
        {{integer(1), integer(2), integer(3), text("x")}, "error: series arguments must be integer literals"},
        {{integer(0), integer(1000000)}, "error: series output is capped at 1,000,000 rows"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows_of(F::Series, c.args), c.expected);
    // Both ends count, so 0 to 999999 is exactly the 1,000,000 rows that the cap still allows.
    auto full = evaluate_table_call(F::Series, std::vector<TableArgument>{integer(0), integer(999999)});
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->num_rows(), 1'000'000u);
    EXPECT_EQ(full->schema()->field(0).name, "value");
    // Every row holds an integer, so the column is declared without NULLs.
    EXPECT_FALSE(full->schema()->field(0).nullable);
}

TEST(Series, ModuleArgumentsReadAsSignedIntegers) {
    // The argument's own text follows this prefix directly. For an empty argument that leaves two
    // spaces in a row in the expected message.
    const std::string refused = "schema error: series module argument ";
    // (argument text, its value or the refusal)
    const std::pair<const char*, std::string> cases[] = {
        {"10", "10"},
        {"+10", "10"},
        {"-3", "-3"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
        {"", refused + " must be an integer: cannot parse integer from empty string"},
        {"+", refused + "+ must be an integer: invalid digit found in string"},
        {"1 0", refused + "1 0 must be an integer: invalid digit found in string"},
        {"0x10", refused + "0x10 must be an integer: invalid digit found in string"},
        {"+-1", refused + "+-1 must be an integer: invalid digit found in string"},
        {"9223372036854775808", refused + "9223372036854775808 must be an integer: number too large to fit in target type"},
        {"-9223372036854775809",
         refused + "-9223372036854775809 must be an integer: number too small to fit in target type"},
    };
    // Inside the loop, text names the case's string and hides the helper function of that name.
    // One leading sign is accepted, so +10 is 10, but +-1 fails at its second sign. Values beyond
    // int64 are refused with separate wording for too large and too small, never clamped to the
    // nearest end.
    for (const auto& [text, expected] : cases) {
        const auto value = series_argument_value(text);
        EXPECT_EQ(value ? std::to_string(*value) : to_string(value.error()), expected) << text;
    }
}

}  // namespace
}  // namespace rerazuder::query::functions
