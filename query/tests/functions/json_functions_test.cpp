// The JSON model's changes, sizes and error positions, and the JSON scalar
// functions' row bodies, as case tables over `SqlValue`.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/src/functions/json_model.h"
#include "query/src/functions/json_scalars.h"
#include "query/tests/functions/call_fixture.h"

namespace rerazuder::query::functions {
namespace {

namespace json = platform::json;
using testing::outcome;
using T = TypeCode;

json::JsonValue doc(std::string_view text) { return *parse_json_document(text); }
JsonPath path(std::string_view text) { return *parse_json_path(text); }

// Each argument typed by its storage class, as SQLite would carry a plain
// literal: text Utf8, integers Int64, reals Float64.
QueryResult<SqlValue> call(ScalarBody body, std::vector<SqlArg> args, std::uint64_t limit = 67'108'864) {
    std::vector<ArgumentType> types;
    for (const SqlArg& arg : args) {
        const T code = arg.kind() == SqlKind::Text      ? T::Utf8
                       : arg.kind() == SqlKind::Int64   ? T::Int64
                       : arg.kind() == SqlKind::Float64 ? T::Float64
                       : arg.kind() == SqlKind::Blob    ? T::Binary
                                                        : T::Null;
        types.push_back(ArgumentType{.code = code, .literal = false});
    }
    const TypeConstant constant = TypeConstant::of(types);
    const ExecutionContext execution{.value_byte_limit = limit};
    return body(CallContext{constant, execution}, args);
}

SqlArg s(std::string_view text) { return SqlArg::text(text); }
SqlArg i(std::int64_t v) { return SqlArg::int64(v); }
std::string ok_text(std::string_view text) { return "ok: " + debug_text(SqlValue::text(std::string(text))); }
std::string ok_int(std::int64_t v) { return "ok: " + debug_text(SqlValue::int64(v)); }
const std::string kNull = "ok: NULL";

TEST(JsonModel, NumbersAndObjectsReadAndWriteInTheirOwnForms) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1e16", "1e+16"},           {"0.00001", "0.00001"},   {"-0", "-0.0"},
        {"1.0", "1.0"},              {"1e2", "100.0"},         {"1e15", "1000000000000000.0"},
        {"1e-6", "1e-6"},            {"1.5e-7", "1.5e-7"},     {"1e21", "1e+21"},
        {"12.5", "12.5"},            {"0.1", "0.1"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"18446744073709551615", "18446744073709551615"}, {"-9223372036854775808", "-9223372036854775808"},
        {"{\"b\":1,\"a\":2}", "{\"b\":1,\"a\":2}"}, {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        {" [1,\t\"\\u001f/\xc3\xa9\"]\n", "[1,\"\\u001f/\xc3\xa9\"]"},
    };
    for (const auto& [text, written] : cases) EXPECT_EQ(json::to_json_string(doc(text)), written) << text;
    for (const std::string_view bad : {"1e400", "[1,]", "{\"a\":1,}", "01", "NaN", "abc", "\"\\ud800\"", "",
                                       "[1] x", "\"\\udc00\"", "[\"\\ud800x\"]", "{\"a\":-}"}) {
        EXPECT_FALSE(parse_json_document(bad)) << bad;
        EXPECT_FALSE(json_text_is_valid(bad)) << bad;
    }
    for (const auto& [text, written] : cases) EXPECT_TRUE(json_text_is_valid(text)) << text;
    // Invalid UTF-8 is repaired before reading, so the document stays valid text.
    EXPECT_EQ(json::to_json_string(doc("\"a\xff" "b\"")), "\"a\xef\xbf\xbd" "b\"");
}

TEST(JsonModel, NestingStopsAtTheReadersLimit) {
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(parse_json_document(nested(127)));
    EXPECT_FALSE(parse_json_document(nested(128)));
    EXPECT_FALSE(parse_json_document(std::string(100000, '[')));
    EXPECT_TRUE(json_text_is_valid(nested(127)));
    EXPECT_FALSE(json_text_is_valid(nested(128)));
    EXPECT_FALSE(json_text_is_valid(std::string(100000, '[')));
    EXPECT_EQ(json_error_offset(std::string(100000, '[')), 128);
}

TEST(JsonModel, PathChanges) {
    struct Case {
        std::string_view document;
        std::string_view path;
        enum { Set, Insert, ArrayInsert, Remove } op;
        std::string_view expected;
    };
    const Case cases[] = {
        {"{\"a\":1}", "$.a.b", Case::Set, "{\"a\":{\"b\":2}}"},
        {"{\"a\":1}", "$.a.b", Case::Insert, "{\"a\":{\"b\":2}}"},
        {"{}", "$.a[0]", Case::Set, "{\"a\":{}}"},
        {"[1,2]", "$[2]", Case::Set, "[1,2,2]"},
        {"[1,2]", "$[5]", Case::Set, "[1,2]"},
        {"[1,2]", "$[0]", Case::Insert, "[1,2]"},
        {"[1,2]", "$[0]", Case::Set, "[2,2]"},
        {"{\"a\":1}", "$", Case::Set, "2"},
        {"{\"a\":1}", "$", Case::Insert, "{\"a\":1}"},
        {"{\"a\":1,\"b\":3}", "$.a", Case::Set, "{\"a\":2,\"b\":3}"},
        {"[1,2]", "$[0]", Case::ArrayInsert, "[2,1,2]"},
        {"[1,2]", "$[2]", Case::ArrayInsert, "[1,2,2]"},
        {"[1,2]", "$[3]", Case::ArrayInsert, "[1,2]"},
        {"[1,2]", "$.a", Case::ArrayInsert, "[1,2]"},
        {"{\"a\":[1]}", "$.a[0]", Case::ArrayInsert, "{\"a\":[2,1]}"},
        {"{\"a\":1}", "$", Case::Remove, "{\"a\":1}"},
        {"{\"a\":1,\"b\":2,\"c\":3}", "$.a", Case::Remove, "{\"c\":3,\"b\":2}"},
        {"{\"a\":1,\"b\":2,\"c\":3}", "$.c", Case::Remove, "{\"a\":1,\"b\":2}"},
        {"[1,2,3]", "$[0]", Case::Remove, "[2,3]"},
        {"[1,2,3]", "$[3]", Case::Remove, "[1,2,3]"},
    };
    for (const Case& c : cases) {
        json::JsonValue d = doc(c.document);
        switch (c.op) {
            case Case::Set: json_set_at_path(d, path(c.path), json::JsonValue(2), true); break;
            case Case::Insert: json_set_at_path(d, path(c.path), json::JsonValue(2), false); break;
            case Case::ArrayInsert: json_array_insert_at_path(d, path(c.path), json::JsonValue(2)); break;
            case Case::Remove: json_remove_at_path(d, path(c.path)); break;
        }
        EXPECT_EQ(json::to_json_string(d), c.expected) << c.document << " " << c.path;
    }
}

TEST(JsonModel, MergePatchAppendsChangedMembersLast) {
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"{\"a\":1,\"b\":2,\"c\":3}", "{\"a\":9}", "{\"c\":3,\"b\":2,\"a\":9}"},
        {"{\"a\":1,\"b\":2,\"c\":3}", "{\"c\":7,\"a\":9}", "{\"c\":7,\"b\":2,\"a\":9}"},
        {"{}", "{\"a\":{\"b\":null,\"c\":1}}", "{\"a\":{\"c\":1}}"},
        {"{\"a\":1,\"b\":2}", "{\"a\":null}", "{\"b\":2}"},
        {"{\"a\":1}", "[1]", "[1]"},
        {"5", "{\"a\":1}", "{\"a\":1}"},
    };
    for (const auto& [target, patch, merged] : cases) {
        EXPECT_EQ(json::to_json_string(json_merge_patch(doc(target), doc(patch))), merged) << target << patch;
    }
}

TEST(JsonModel, TextBytesMatchWhatIsWritten) {
    for (const std::string_view text : {"[1,{\"a\":[2,{}]},\"x\\n\\u0001\\\"\",[],null,true,false,-1.5e-7]",
                                        "{\"a\":[1,2],\"b\":{}}", "\"\"", "{\"\\u0000\":{\"b\":[[[]]]}}"}) {
        const json::JsonValue d = doc(text);
        EXPECT_EQ(json_text_bytes(d, false), json::to_json_string(d).size()) << text;
        EXPECT_EQ(json_text_bytes(d, true), json::to_json_pretty_string(d).size()) << text;
    }
}

TEST(JsonModel, ErrorOffsetsCountBytesFromOne) {
    const std::pair<std::string_view, std::int64_t> cases[] = {
        {"", 1}, {"[1,", 3}, {"[1,x]", 4}, {"{\"a\" 1}", 6}, {"[\n", 3}, {"[1]", 0}, {"[1,\n x]", 6}, {"[1] x", 5},
    };
    for (const auto& [text, offset] : cases) EXPECT_EQ(json_error_offset(text), offset) << text;
}

TEST(JsonScalars, Answers) {
    struct Case {
        QueryResult<SqlValue> got;
        std::string expected;
    };
    const SqlArg null = SqlArg::null();
    Case cases[] = {
        {call(json_body, {s("  [1, 2] ")}), ok_text("[1,2]")},
        {call(json_body, {s("abc")}), kNull},
        {call(json_body, {SqlArg::float64(1.0)}), ok_text("1")},
        {call(json_body, {null}), kNull},
        {call(json_valid_body, {s("{\"a\":1}")}), ok_int(1)},
        {call(json_valid_body, {s("{a:1}")}), ok_int(0)},
        {call(json_valid_body, {null}), ok_int(0)},
        {call(json_valid_body, {i(5), s("ignored")}), ok_int(1)},
        {call(json_extract_body, {s("{\"a\":{\"b\":\"x\"}}"), s("$.a.b")}), ok_text("x")},
        {call(json_extract_body, {s("{\"a\":{\"b\":\"x\"}}"), s("$.a")}), ok_text("{\"b\":\"x\"}")},
        {call(json_extract_body, {s("{\"a\":true}"), s("$.a")}), ok_text("1")},
        {call(json_extract_body, {s("{\"a\":1.0}"), s("$.a")}), ok_text("1.0")},
        {call(json_extract_body, {s("{\"a\":null}"), s("$.a")}), kNull},
        {call(json_extract_body, {s("{\"a\":1}"), s("$.a[+0]")}), kNull},
        {call(json_extract_body, {s("{\"a\":1}"), s("$.a"), s("$.b")}), ok_text("[1,null]")},
        {call(json_extract_body, {s("{\"a\":1}"), s("$.a"), null}), kNull},
        {call(json_extract_body, {s("{\"a\":1}"), s("a")}), kNull},
        {call(json_extract_body, {s("[1,2]")}), ok_text("[1,2]")},
        {call(json_type_body, {s("{\"a\":[2.5,null]}"), s("$.a[0]")}), ok_text("real")},
        {call(json_type_body, {s("{\"a\":[2.5,null]}"), s("$.a[1]")}), ok_text("null")},
        {call(json_type_body, {s("{\"a\":[2.5,null]}"), s("$.a[2]")}), kNull},
        {call(json_type_body, {s("7")}), ok_text("integer")},
        {call(json_array_length_body, {s("[1,2,3]")}), ok_int(3)},
        {call(json_array_length_body, {s("{\"a\":1}")}), ok_int(0)},
        {call(json_array_length_body, {s("{\"a\":1}"), s("$.b")}), kNull},
        {call(json_quote_body, {s("a\"b")}), ok_text("\"a\\\"b\"")},
        {call(json_quote_body, {null}), ok_text("null")},
        {call(json_quote_body, {SqlArg::float64(2.0)}), ok_text("2.0")},
        {call(json_array_body, {s("[1]"), i(2), null, SqlArg::float64(0.5)}), ok_text("[\"[1]\",2,null,0.5]")},
        {call(json_object_body, {s("a"), i(1), i(1), s("x"), s("a"), null}), ok_text("{\"a\":null,\"1\":\"x\"}")},
        {call(json_object_body, {s("a")}), kNull},
        {call(json_object_body, {null, i(1)}), kNull},
        {call(json_patch_body, {s("{\"a\":1,\"b\":2,\"c\":3}"), s("{\"a\":9}")}), ok_text("{\"c\":3,\"b\":2,\"a\":9}")},
        {call(json_patch_body, {s("{}"), s("x")}), kNull},
        {call(json_pretty_body, {s("[1,{\"a\":2}]"), i(8)}), ok_text("[\n  1,\n  {\n    \"a\": 2\n  }\n]")},
        {call(json_error_position_body, {s("[1,x]")}), ok_int(4)},
        {call(json_error_position_body, {null}), ok_int(1)},
        {call(json_error_position_body, {s("")}), ok_int(1)},
        {call(json_error_position_body, {s("{}")}), ok_int(0)},
        {call(json_set_body, {s("{}"), s("$.a")}), kNull},
        {call(json_set_body, {s("{\"a\":1}"), s("$.a"), i(2), s("$.b")}), ok_text("{\"a\":2}")},
        {call(json_set_body, {s("{}"), s("$.a"), i(1), null, i(2)}), kNull},
        {call(json_set_body, {s("{}"), s("$.a"), null}), kNull},
        {call(json_set_body, {s("{}"), s("$.a"), s("[1]")}), ok_text("{\"a\":\"[1]\"}")},
        {call(json_insert_body, {s("{\"a\":1}"), s("$.a"), i(2), s("$.b"), i(3)}), ok_text("{\"a\":1,\"b\":3}")},
        {call(json_replace_body, {s("{\"a\":1}"), s("$.a"), i(2), s("$.b"), i(3)}), ok_text("{\"a\":2}")},
        {call(json_replace_body, {s("{\"a\":1}"), s("$"), i(2)}), ok_text("2")},
        {call(json_array_insert_body, {s("[1,2]"), s("$[0]"), i(0)}), ok_text("[0,1,2]")},
        {call(json_array_insert_body, {s("[1,2]"), s("$[5]"), i(3)}), ok_text("[1,2]")},
        {call(json_remove_body, {s("{\"a\":1,\"b\":2,\"c\":3}"), s("$.a")}), ok_text("{\"c\":3,\"b\":2}")},
        {call(json_remove_body, {s(" {\"a\" : 1} ")}), ok_text("{\"a\":1}")},
        {call(json_remove_body, {s("{\"a\":1}"), null}), kNull},
        {call(json_remove_body, {s("[1,2,3]"), s("$[1]")}), ok_text("[1,3]")},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) EXPECT_EQ(outcome(cases[n].got), cases[n].expected) << n;
}

TEST(JsonScalars, ResultsThatWouldNestPastTheLimitAreNull) {
    std::string deep = "$";
    for (int n = 0; n < 127; ++n) deep += ".a";
    EXPECT_NE(outcome(call(json_set_body, {s("{}"), s(deep), i(1)})), kNull);
    deep += ".a";
    EXPECT_EQ(outcome(call(json_set_body, {s("{}"), s(deep), i(1)})), kNull);
    EXPECT_EQ(outcome(call(json_insert_body, {s("{}"), s(deep), i(1)})), kNull);
    // A path that only looks can be as long as it likes.
    EXPECT_EQ(outcome(call(json_replace_body, {s("{}"), s(deep), i(1)})), ok_text("{}"));
    // 126 levels of arrays; the innermost becomes an object, and then one
    // more level fits and two do not.
    const std::string nested = std::string(126, '[') + std::string(126, ']');
    std::string inner = "$";
    for (int n = 0; n < 125; ++n) inner += "[0]";
    EXPECT_NE(outcome(call(json_set_body, {s(nested), s(inner + ".a.b"), i(1)})), kNull);
    EXPECT_EQ(outcome(call(json_set_body, {s(nested), s(inner + ".a.b.c"), i(1)})), kNull);
}

TEST(JsonScalars, GrowingResultsAreRefusedOverTheByteLimit) {
    const std::string text(60, 'x');
    const std::string control(20, '\x01');
    const auto refused = [](const QueryResult<SqlValue>& got) {
        return !got && to_string(got.error()).starts_with(
                           "rerazuder error: execution resource limit exceeded for SQL function result bytes");
    };
    EXPECT_TRUE(refused(call(json_array_body, {s(text), s(text)}, 100)));
    EXPECT_TRUE(refused(call(json_set_body, {s("{}"), s("$.a"), s(text), s("$.b"), s(text)}, 100)));
    EXPECT_TRUE(refused(call(json_quote_body, {s(control)}, 100)));  // each control byte takes six
    EXPECT_TRUE(refused(call(json_pretty_body, {s("[[[[[[[[[[1,2,3,4,5,6]]]]]]]]]]")}, 100)));
    EXPECT_TRUE(refused(call(json_object_body, {s("a"), s(text), s("b"), s(text)}, 100)));
    EXPECT_EQ(outcome(call(json_array_body, {s(text)}, 100)), ok_text("[\"" + text + "\"]"));
}

TEST(JsonScalars, TextIsMadeValidBeforeItIsReadOrStored) {
    const std::string replacement = "\xef\xbf\xbd";
    EXPECT_EQ(outcome(call(json_quote_body, {s("a\xff" "b")})), ok_text("\"a" + replacement + "b\""));
    EXPECT_EQ(outcome(call(json_valid_body, {s("\"\xc3\"")})), ok_int(1));
    EXPECT_EQ(outcome(call(json_body, {s("[\"\xed\xa0\x80\"]")})), ok_text("[\"" + replacement + replacement +
                                                                           replacement + "\"]"));
    EXPECT_EQ(outcome(call(json_body, {s("\"\\ud800\"")})), kNull);
    EXPECT_EQ(outcome(call(json_object_body, {s("k\xff"), i(1)})), ok_text("{\"k" + replacement + "\":1}"));
}

}  // namespace
}  // namespace rerazuder::query::functions
