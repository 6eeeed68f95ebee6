#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "kit-python/src/json_values.h"
#include "kit-python/src/row_texts.h"
#include "kit-python/src/transaction_writes.h"
#include "core/include/values.h"
#include "kit-core/include/schema/table.h"
#include "kit-python/tests/embedded_python.h"
#include "kit-python/tests/case_table.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;

class JsonValuesTest : public testing::PythonTest {
protected:
    // py_to_json of a Python expression: its compact text, or the error.
    std::string to_json(const std::string& expression) {
        PyRef object = PyRef::steal(PyRun_String(expression.c_str(), Py_eval_input, globals_.get(), globals_.get()));
        if (!object) {
            return "bad expression: " + current_error_text();
        }
        auto converted = py_to_json(object.get());
        if (!converted) {
            return error_text(std::move(converted.error()));
        }
        return json_to_string(*converted);
    }

    // json_to_py of a JSON text: the repr of what it made.
    std::string to_py(const std::string& text) {
        auto value = json::parse_json(text);
        if (!value) {
            return "bad text";
        }
        return outcome_text(json_to_py(*value));
    }
};

using testing::Case;
using testing::expect_cases;

TEST_F(JsonValuesTest, PythonValuesToJson) {
    ASSERT_EQ(run("import decimal, fractions\n"
                  "class Idx:\n"
                  "    def __index__(self): return 7\n"
                  "class Flt:\n"
                  "    def __float__(self): return 0.5\n"),
              "");
    const Case cases[] = {
        {"None", "null"},
        {"True", "true"},
        {"False", "false"},
        {"1", "1"},
        {"1.0", "1.0"},
        {"-5", "-5"},
        {"2**63 - 1", "9223372036854775807"},
        {"-2**63", "-9223372036854775808"},
        {"2**63", "9.223372036854776e+18"},
        {"2**64 - 1", "1.8446744073709552e+19"},
        {"2**64", "rerazuder_kit_py.ValidationError: cannot convert int to a JSON value"},
        {"-2**63 - 1", "rerazuder_kit_py.ValidationError: cannot convert int to a JSON value"},
        {"10**400", "rerazuder_kit_py.ValidationError: cannot convert int to a JSON value"},
        {"float('nan')", "null"},
        {"float('inf')", "null"},
        {"-float('inf')", "null"},
        {"Idx()", "7"},
        {"Flt()", "0.5"},
        {"decimal.Decimal('2.5')", "2.5"},
        {"fractions.Fraction(1, 4)", "0.25"},
        {"'caf\\u00e9'", "\"caf\xc3\xa9\""},
        {"(1, 'a')", "[1,\"a\"]"},
        {"[1, [2, {}]]", "[1,[2,{}]]"},
        {"{'b': 1, 'a': {'d': 2, 'c': 3}}", "{\"b\":1,\"a\":{\"d\":2,\"c\":3}}"},
        {"type('L', (list,), {})([1])", "[1]"},
        {"type('D', (dict,), {'items': lambda self: 1/0})(x=1)", "{\"x\":1}"},
        {"b'x'", "rerazuder_kit_py.ValidationError: cannot convert bytes to a JSON value"},
        {"{1, 2}", "rerazuder_kit_py.ValidationError: cannot convert set to a JSON value"},
        {"'\\udc80'", "rerazuder_kit_py.ValidationError: cannot convert str to a JSON value"},
        {"{1: 'a'}", "TypeError: 'int' object is not an instance of 'str'"},
        {"{'a': b'x'}", "rerazuder_kit_py.ValidationError: cannot convert bytes to a JSON value"},
        {"[1, object()]", "rerazuder_kit_py.ValidationError: cannot convert object to a JSON value"},
    };
    expect_cases(cases, [&](const char* input) { return to_json(input); });
}

TEST_F(JsonValuesTest, NestingStopsAtTheReadersLimit) {
    const std::string too_deep = fmt::format(
        "rerazuder_kit_py.ValidationError: cannot convert a value nested deeper than {} levels to a JSON value",
        json::max_json_nesting);
    ASSERT_EQ(run("def nest(n, make):\n"
                  "    v = 0\n"
                  "    for _ in range(n): v = make(v)\n"
                  "    return v\n"
                  "selfish = []\n"
                  "selfish.append(selfish)\n"
                  "mine = {}\n"
                  "mine['me'] = mine\n"),
              "");
    const std::size_t limit = json::max_json_nesting;
    // As deep as the reader reads: converted, and its text reads back.
    std::string deepest = to_json(fmt::format("nest({}, lambda v: [v])", limit));
    ASSERT_EQ(deepest.size(), 2 * limit + 1);
    EXPECT_TRUE(json::parse_json(deepest).has_value());
    EXPECT_EQ(to_json(fmt::format("nest({}, lambda v: [v])", limit + 1)), too_deep);
    EXPECT_EQ(to_json(fmt::format("nest({}, lambda v: {{'k': v}})", limit + 1)), too_deep);
    EXPECT_EQ(to_json(fmt::format("nest({}, lambda v: (v,))", limit + 1)), too_deep);
    EXPECT_EQ(to_json("nest(100000, lambda v: [v])"), too_deep);
    EXPECT_EQ(to_json("selfish"), too_deep);
    EXPECT_EQ(to_json("mine"), too_deep);
}

TEST_F(JsonValuesTest, ContainersChangedByElementCode) {
    ASSERT_EQ(run("class Clearing:\n"
                  "    def __init__(self, target): self.target = target\n"
                  "    def __index__(self):\n"
                  "        self.target.clear()\n"
                  "        return 1\n"
                  "class Swapping:\n"
                  "    def __init__(self, target): self.target = target\n"
                  "    def __index__(self):\n"
                  "        self.target.pop('b', None)\n"
                  "        self.target['z'] = 0\n"
                  "        return 2\n"
                  "shrinking = [0, 0, 0]\n"
                  "shrinking[0] = Clearing(shrinking)\n"
                  "growing = [1]\n"
                  "class Growing:\n"
                  "    def __index__(self):\n"
                  "        growing.append(9)\n"
                  "        return 3\n"
                  "growing.append(Growing())\n"
                  "cleared = {'a': None, 'b': 2}\n"
                  "cleared['a'] = Clearing(cleared)\n"
                  "swapped = {'a': None, 'b': 2}\n"
                  "swapped['a'] = Swapping(swapped)\n"),
              "");
    // The element converts though the list let go of it; the walk stops at
    // the list's new length, and never reads past its starting one.
    EXPECT_EQ(to_json("shrinking"), "[1]");
    EXPECT_EQ(to_json("growing"), "[1,3]");
    EXPECT_EQ(to_json("cleared"), "RuntimeError: dictionary changed size during iteration");
    EXPECT_EQ(to_json("swapped"), "RuntimeError: dictionary keys changed during iteration");
    // The errors are ordinary exceptions, caught by `except Exception`.
    EXPECT_EQ(run("assert issubclass(RuntimeError, Exception)"), "");
}

TEST_F(JsonValuesTest, ConversionLeavesReferenceCountsAsTheyWere) {
    ASSERT_EQ(run("import sys\n"
                  "row = {'a': [1, 'x', (2.5, None)], 'b': {'c': True}}\n"
                  "bad = {'a': [1, b'x']}\n"),
              "");
    PyObject* row = PyDict_GetItemString(globals_.get(), "row");
    PyObject* bad = PyDict_GetItemString(globals_.get(), "bad");
    PyObject* inner = PyDict_GetItemString(row, "a");
    const Py_ssize_t before[] = {Py_REFCNT(row), Py_REFCNT(bad), Py_REFCNT(inner)};
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(py_to_json(row).has_value());
        ASSERT_FALSE(py_to_json(bad).has_value());
    }
    EXPECT_EQ(Py_REFCNT(row), before[0]);
    EXPECT_EQ(Py_REFCNT(bad), before[1]);
    EXPECT_EQ(Py_REFCNT(inner), before[2]);
}

TEST_F(JsonValuesTest, JsonToPython) {
    const Case cases[] = {
        {"null", "None"},
        {"true", "True"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9.223372036854776e+18"},
        {"18446744073709551615", "1.8446744073709552e+19"},
        {"-5", "-5"},
        {"1.5", "1.5"},
        {"\"a\"", "'a'"},
        {"[1,[true,null]]", "[1, [True, None]]"},
        {"{\"b\":1,\"a\":{\"d\":[],\"c\":{}}}", "{'b': 1, 'a': {'d': [], 'c': {}}}"},
    };
    expect_cases(cases, [&](const char* input) { return to_py(input); });
    auto value = json::parse_json("18446744073709551615");
    ASSERT_TRUE(value.has_value());
    Outcome made = json_to_py(*value);
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(PyFloat_CheckExact(made->get()));
}

TEST_F(JsonValuesTest, CompactText) {
    json::JsonObject row;
    EXPECT_EQ(row_to_json_string(row), "{}");
    row.insert("b", json::JsonValue(1));
    row.insert("a", json::JsonValue("x\"y\n"));
    row.insert("c", json::JsonValue(0.1));
    row.insert("b", json::JsonValue(json::JsonArray{json::JsonValue(nullptr), json::JsonValue(true)}));
    EXPECT_EQ(row_to_json_string(row), "{\"b\":[null,true],\"a\":\"x\\\"y\\n\",\"c\":0.1}");
    EXPECT_EQ(json_to_string(json::JsonValue(row)), row_to_json_string(row));
    EXPECT_EQ(json_to_string(json::JsonValue(-3)), "-3");
}

// (dict expression, object text, whether a copy of the dict is the object's
// dict). Keys and texts of every length up to past two words differ from the
// object's in one byte, at its start, its middle or its end.
struct MatchCase {
    std::string dict;
    std::string object;
    bool matches;
};

std::vector<MatchCase> match_cases() {
    std::vector<MatchCase> cases = {
        {"{}", "{}", true},
        {"{'id': 1, 'name': 'a', 'n': -7}", R"({"id":1,"name":"a","n":-7})", true},
        {"{'id': 1, 'name': 'a'}", R"({"id":1,"name":"a","n":null})", false},
        {"{'name': 'a', 'id': 1}", R"({"id":1,"name":"a"})", false},
        {"{'id': True}", R"({"id":1})", false},
        {"{'id': 1}", R"({"id":true})", false},
        {"{'id': 1.0}", R"({"id":1})", false},
        {"{'f': -0.0}", R"({"f":0.0})", false},
        {"{'f': 0.5}", R"({"f":0.5})", true},
        {"{'n': 2**63}", R"({"n":9223372036854775808})", false},
        {"{'n': -2**63}", R"({"n":-9223372036854775808})", true},
        {"{'n': None}", R"({"n":null})", true},
        {"{'d': [1]}", R"({"d":[1]})", false},
        {"{'caf\u00e9': '\u2713'}", "{\"caf\u00e9\":\"\u2713\"}", true},
        {"{'caf\u00e9': '\u2713'}", "{\"caf\u00e8\":\"\u2713\"}", false},
    };
    for (std::size_t length = 1; length <= 17; ++length) {
        const std::string text(length, 'k');
        cases.push_back({fmt::format("{{'{0}': '{0}'}}", text), fmt::format(R"({{"{0}":"{0}"}})", text), true});
        for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
            std::string other = text;
            other[at] = 'j';
            cases.push_back(
                {fmt::format("{{'{0}': 1}}", text), fmt::format(R"({{"{0}":1}})", other), false});
            cases.push_back(
                {fmt::format("{{'a': '{0}'}}", text), fmt::format(R"({{"a":"{0}"}})", other), false});
        }
    }
    return cases;
}

TEST_F(JsonValuesTest, DictMatchesTheObjectByteForByte) {
    for (const MatchCase& c : match_cases()) {
        PyRef dict = PyRef::steal(PyRun_String(c.dict.c_str(), Py_eval_input, globals_.get(), globals_.get()));
        ASSERT_TRUE(dict) << c.dict << ": " << current_error_text();
        auto object = json::parse_json(c.object);
        ASSERT_TRUE(object.has_value() && object->is_object()) << c.object;
        EXPECT_EQ(py_dict_matches(dict.get(), *object->as_object()), c.matches) << c.dict << " against " << c.object;
    }
}

// (dict expression, whether py_dict_to_json reads it as it stands): only an
// exact dict of exact str keys and bools, exact ints within 64 signed bits,
// finite exact floats and exact strs, none of them None.
struct AsHeldCase {
    const char* dict;
    bool as_held;
};

TEST_F(JsonValuesTest, DictsReadAsTheyStand) {
    PyRun_SimpleString("class Key(str): pass\nclass Count(int): pass\nclass Row(dict): pass\n"
                       "class Index:\n    def __index__(self): return 3\n");
    PyRef main = PyRef::borrow(PyImport_AddModule("__main__"));
    PyDict_Update(globals_.get(), PyModule_GetDict(main.get()));
    const AsHeldCase cases[] = {
        {"{}", true},
        {"{'id': 1, 'name': 'caf\u00e9', 'n': -2**63, 'f': -0.0, 'b': True}", true},
        {"{'n': 2**63 - 1, 'f': 5e-324, 's': ''}", true},
        {"{'id': 1, 'n': None}", false},
        {"{'f': float('nan')}", false},
        {"{'f': float('-inf')}", false},
        {"{'n': 2**63}", false},
        {"{'n': -2**63 - 1}", false},
        {"{'n': Count(1)}", false},
        {"{'n': Index()}", false},
        {"{'s': '\\ud800'}", false},
        {"{'d': [1]}", false},
        {"{'d': {'a': 1}}", false},
        {"{Key('id'): 1}", false},
        {"{'id': 1, Key('n'): 2}", false},
        {"Row(id=1)", false},
    };
    for (const AsHeldCase& c : cases) {
        PyRef dict = PyRef::steal(PyRun_String(c.dict, Py_eval_input, globals_.get(), globals_.get()));
        ASSERT_TRUE(dict) << c.dict << ": " << current_error_text();
        json::JsonObject row;
        auto read = py_dict_to_json(dict.get(), row);
        if (!read) {
            // A str that does not encode fails the read: never as it stands.
            EXPECT_FALSE(c.as_held) << c.dict;
            static_cast<void>(error_text(std::move(read.error())));
            continue;
        }
        EXPECT_EQ(*read, c.as_held) << c.dict;
        // As it stands, a copy of the dict is the row's dict.
        if (*read) {
            EXPECT_TRUE(py_dict_matches(dict.get(), row)) << c.dict;
        }
    }
}

TEST_F(JsonValuesTest, DictVersionsChangeWithEachChange) {
    PyRef dict = PyRef::steal(PyRun_String("{'id': 1}", Py_eval_input, globals_.get(), globals_.get()));
    ASSERT_TRUE(dict);
    const std::optional<uint64_t> first = dict_version(dict.get());
    if (!first) GTEST_SKIP() << "this interpreter versions no dict";
    EXPECT_EQ(dict_version(dict.get()), first);
    PyRef two = PyRef::steal(PyLong_FromLong(2));
    ASSERT_EQ(PyDict_SetItemString(dict.get(), "id", two.get()), 0);
    const std::optional<uint64_t> second = dict_version(dict.get());
    EXPECT_NE(second, first);
    ASSERT_EQ(PyDict_DelItemString(dict.get(), "id"), 0);
    EXPECT_NE(dict_version(dict.get()), second);
    // A new dict of the same content has a version of its own.
    PyRef copy = PyRef::steal(PyDict_Copy(dict.get()));
    EXPECT_NE(dict_version(copy.get()), dict_version(dict.get()));
}

// Rows written one after another into one buffer, with and without the kept
// keys: each text is what the document writer makes of the row, whatever
// the buffer held before and however long the row.
TEST(RowText, RowsShareOneBufferAndMatchTheDocumentWriter) {
    const std::vector<std::string> texts = {
        R"({"id":1,"name":"a","n":-7})",
        R"({"id":18446744073709551615,"name":"quote\"back\\slash\u0001","n":-9223372036854775808})",
        R"({"id":2,"name":"été ok","n":0.5})",
        R"({"other":null,"name":true,"n":false})",
        R"({"id":3,"list":[1,{"a":"b"}],"n":{"deep":[]}})",
        R"({"a\nkey":1})",
        R"({})",
        R"({"id":4,"long":"0123456789012345678901234567890123456789012345678901234567890123456789","x":1e300})",
        R"({"id":5,"name":"b","n":-1})",
        R"({"id":4294967295,"name":"c","n":4294967296})",
        // The first key second and the second first, then one member alone.
        R"({"name":"d","id":6})",
        R"({"id":7})",
        R"({})",
        R"({"id":8,"name":"e"})",
        // An embedding's numbers and arrays within arrays, written in place.
        R"({"id":9,"embedding":[0.10000000149011612,-0.0,1e-7,-2.5e+300,1234567890123456.8,-0.000012345678901234568],"e":[],"n":[[1.5,[2,-3]],[],null,"s"]})",
        // Fractions after items of every other kind, and those after them.
        R"({"id":10,"mixed":[1,2.5,"s",-0.25,null,3.5e-9,true,[0.5],{"f":0.75},-4,1.0]})",
    };
    std::vector<json::JsonObject> rows;
    for (const std::string& text : texts) {
        auto row = json::parse_json(text);
        ASSERT_TRUE(row.has_value() && row->is_object()) << text;
        rows.push_back(*row->as_object());
    }
    // Values no JSON text holds: a double that is not finite is written null.
    json::JsonArray specials;
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0 / 3.0}) {
        specials.push_back(json::JsonValue(value));
    }
    json::JsonObject special_row;
    special_row.insert("embedding", json::JsonValue(std::move(specials)));
    special_row.insert("x", json::JsonValue(-std::numeric_limits<double>::infinity()));
    rows.push_back(special_row);
    EXPECT_EQ(row_to_json_string(special_row), R"({"embedding":[null,null,-0.3333333333333333],"x":null})");
    for (bool kept : {false, true}) {
        std::string buffer = "before";
        std::string expected = "before";
        WrittenKeys keys;
        for (const json::JsonObject& row : rows) {
            append_row_json(buffer, row, kept ? &keys : nullptr);
            expected += json_to_string(json::JsonValue(row));
            ASSERT_EQ(buffer, expected);
        }
        // Cleared as a caller reusing it for each row does.
        for (const json::JsonObject& row : rows) {
            buffer.clear();
            append_row_json(buffer, row, kept ? &keys : nullptr);
            EXPECT_EQ(buffer, json_to_string(json::JsonValue(row)));
        }
    }
    // The writer that keeps its room: a short row after a long one is the
    // short row's text alone. A text is told ASCII exactly while no key
    // that is not ASCII was kept, whether its non-ASCII byte is in a plain
    // string, one with escapes or a nested value; never wrongly after.
    std::vector<json::JsonObject> more = rows;
    for (const char* text : {R"({"a":"\"é"})", R"({"a":[1,{"b":"ü"}]})", R"({"a":"\n"})", R"({"id":9,"name":"f"})",
                             R"({"clé":1,"n":2})", R"({"n":2})"}) {
        auto row = json::parse_json(text);
        ASSERT_TRUE(row.has_value() && row->is_object()) << text;
        more.push_back(*row->as_object());
    }
    RowTextWriter writer;
    bool ascii_keys = true;
    for (const json::JsonObject& row : more) {
        const std::string expected = json_to_string(json::JsonValue(row));
        EXPECT_EQ(writer.write(row), expected);
        bool ascii = true;
        for (const char c : expected) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        for (const json::JsonMember& member : row) {
            for (const char c : member.key) ascii_keys = ascii_keys && static_cast<unsigned char>(c) < 0x80;
        }
        EXPECT_EQ(writer.ascii(), ascii && ascii_keys) << expected;
    }
}

// Engine rows written member by member, straight from their cells, give the
// very strs the kit rows made of them (kit_row_from_engine) give through the
// row writer: for a column of every storage type, narrowed and null cells,
// missing columns, embeddings with non-finite components, strings with
// escapes and bytes above 0x7F, keys that need them too, and a row that
// fails to convert, one after another as an answer's rows come.
TEST_F(JsonValuesTest, EngineRowsWriteTheTextsOfTheirKitRows) {
    using core::Value;
    using kit::StorageType;
    const auto text = [](std::string_view bytes) { return Value::bytes(std::vector<uint8_t>(bytes.begin(), bytes.end())); };
    const std::vector<std::pair<std::string, StorageType>> columns = {
        {"id", StorageType::Int64},         {"flag", StorageType::Bool},          {"i8", StorageType::Int8},
        {"i16", StorageType::Int16},        {"i32", StorageType::Int32},          {"f32", StorageType::Float32},
        {"f64", StorageType::Float64},      {"cl\xc3\xa9 \"q\"", StorageType::Text}, {"raw", StorageType::Bytes},
        {"doc", StorageType::Json},         {"day", StorageType::Date},           {"at", StorageType::DateTime},
        {"ns", StorageType::TimestampNanos}, {"d64", StorageType::Date64},        {"t64", StorageType::Time64},
        {"span", StorageType::Interval},    {"money", StorageType::Decimal128},   {"uid", StorageType::Uuid},
        {"native", StorageType::JsonNative}, {"list", StorageType::Array},        {"embedding", StorageType::Embedding},
        {"terms", StorageType::Sparse},
    };
    kit::Table table;
    table.name = "t";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        kit::Column column;
        column.id = static_cast<uint32_t>(i + 1);
        column.name = columns[i].first;
        column.storage_type = columns[i].second;
        table.columns.push_back(std::move(column));
    }
    const auto id_of = [&](std::string_view name) { return static_cast<uint16_t>(table.column(name)->id); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    core::GeneratedEmbeddingValue generated;
    generated.vector = {0.5f, -inf, 3.0f};
    core::Uuid uuid{};
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(i * 17);
    // A sparse cell's count, then each token and weight, little-endian.
    std::string sparse(8, '\0');
    sparse[0] = 2;
    for (const auto& [token, weight] : {std::pair<uint32_t, float>{5, 0.5f}, {9, nan}}) {
        char bytes[8];
        std::memcpy(bytes, &token, 4);
        std::memcpy(bytes + 4, &weight, 4);
        sparse.append(bytes, 8);
    }
    struct RowCase {
        std::vector<std::pair<std::string, Value>> cells;
        bool converts = true;
    };
    const std::vector<RowCase> cases = {
        {{{"id", Value::int64(std::numeric_limits<int64_t>::min())}, {"flag", Value::boolean(true)},
          {"i8", Value::int64(300)}, {"i16", Value::int64(-70000)}, {"i32", Value::int64(1LL << 40)},
          {"f32", Value::float64(0.1)}, {"f64", Value::float64(1e300)},
          {"cl\xc3\xa9 \"q\"", text("quote\"back\\slash\n\x01 \xc3\xa9t\xc3\xa9 \xe2\x9c\x93")},
          {"raw", text(std::string("\x00\xff", 2))}, {"doc", Value::json("{\"a\":[1,2.5,\"\\u00e9\"]}")},
          {"day", Value::int64(19000)}, {"at", Value::int64(-1)}, {"ns", Value::int64(1'700'000'000'000'000'000)},
          {"d64", Value::int64(0)}, {"t64", Value::int64(86'399'999'999'999)},
          {"span", Value::interval(core::Interval{1, -2, 3})}, {"money", Value::decimal(core::Int128(-1234567))},
          {"uid", Value::uuid(uuid)}, {"native", Value::json("not a json text")}, {"list", text("[1,2]")},
          {"embedding", Value::embedding({0.1f, nan, inf, -0.0f, 1e-7f, -inf, 123456.78f})},
          {"terms", text(sparse)}}},
        // Null cells, other spellings of each, and a uuid kept as its text.
        {{{"id", Value::int64(7)}, {"flag", Value::null()}, {"i8", Value::int64(-129)}, {"i16", Value::null()},
          {"f32", Value::float64(std::numeric_limits<double>::quiet_NaN())},
          {"f64", Value::float64(-std::numeric_limits<double>::infinity())}, {"cl\xc3\xa9 \"q\"", text("\xff\x41")},
          {"uid", text("00112233-4455-6677-8899-aabbccddeeff")}, {"doc", Value::null()},
          {"embedding", Value::generated_embedding(generated)}}},
        // Columns missing from the row, an empty embedding, no cell at all.
        {{{"id", Value::int64(8)}, {"embedding", Value::embedding({})}}},
        {{}},
        // A cell that does not convert fails the row either way.
        {{{"id", Value::int64(9)}, {"terms", text("\x05")}}, false},
        {{{"id", Value::int64(10)}, {"embedding", Value::embedding({1.0f, 2.0f, 0.25f})}}},
    };
    std::vector<json::JsonObject> values;
    RowTextList direct;
    for (const RowCase& row_case : cases) {
        core::Row row;
        for (const auto& [name, value] : row_case.cells) row.columns.insert({id_of(name), value});
        auto kit_row = kit::kit_row_from_engine(table, row);
        const auto members = kit::kit_row_members(table, row, direct);
        ASSERT_EQ(kit_row.has_value(), row_case.converts);
        ASSERT_EQ(members.has_value(), row_case.converts);
        if (kit_row) values.push_back(std::move(kit_row->values));
    }
    Outcome expected = py_row_texts(values);
    Outcome written = direct.take();
    ASSERT_TRUE(expected.has_value() && written.has_value());
    ASSERT_EQ(PyList_Size(written->get()), static_cast<Py_ssize_t>(values.size()));
    for (Py_ssize_t i = 0; i < PyList_Size(written->get()); ++i) {
        PyObject* want = PyList_GetItem(expected->get(), i);
        PyObject* got = PyList_GetItem(written->get(), i);
        EXPECT_EQ(PyObject_RichCompareBool(want, got, Py_EQ), 1)
            << PyUnicode_AsUTF8(want) << "\n" << PyUnicode_AsUTF8(got);
        EXPECT_EQ(PyUnicode_IS_ASCII(got), PyUnicode_IS_ASCII(want)) << PyUnicode_AsUTF8(want);
    }
}

// A string's bytes are looked at a word at a time: a byte that needs an
// escape, or one above 0x7F, is seen wherever it falls in a string of any
// length, beside and among plain bytes next to it in value (and bytes above
// 0x7F whose low bits are a control's, a quote's or a backslash's).
TEST(RowText, EachByteOfAStringIsSeenWhereverItFalls) {
    // Each piece as the row's JSON text gives it.
    const std::vector<std::string> pieces = {
        "\\u001f", "\\u0000", " ", "!", "\\\"", "#", "[", "\\\\", "]", "\x7f", "\xc2\xa2", "\xc3\x9c", "\xdc\x9c", "~",
    };
    RowTextWriter writer;
    for (std::size_t length = 0; length < 20; ++length) {
        for (const std::string& piece : pieces) {
            for (std::size_t at = 0; at <= length; ++at) {
                const std::string text =
                    R"({"s":")" + std::string(at, 'a') + piece + std::string(length - at, 'b') + R"("})";
                auto row = json::parse_json(text);
                ASSERT_TRUE(row.has_value() && row->is_object()) << text;
                const std::string expected = json_to_string(*row);
                EXPECT_EQ(writer.write(*row->as_object()), expected);
                bool ascii = true;
                for (const char c : expected) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
                EXPECT_EQ(writer.ascii(), ascii) << expected;
            }
        }
    }
}

// A row's compact source without its whitespace between tokens, by each
// way of leaving it out that runs here: the same text, the one its
// whitespace outside strings left out gives, and that the document writer
// writes of the row. Strings holding spaces, braces, colons and commas cross
// each sixteen-byte boundary of the source at each place, and the rows end
// at each place in their last block.
TEST(RowText, CompactSourcesLoseTheirWhitespaceEitherWay) {
    std::vector<std::string> rows = {
        R"({})", R"({ })", R"({"a":1})", "{ \t\n\r\"a\" \n: 1 ,\r\n \"b\"\t:\"x: {y}, z\" }",
        R"({"id": 1, "name": "a b", "n": -3, "t": true, "f": false})",
        R"({"u":18446744073709551615,"i":-9223372036854775808,"s":"0123456789abcdef 0123456789 }{"})",
    };
    for (std::size_t shift = 0; shift < 34; ++shift) {
        for (const char* inside : {" ", "  , : { } [ ] ", "0123456789abcdef "}) {
            rows.push_back("{" + std::string(shift, ' ') + R"("k" : ")" + std::string(shift % 5, 'x') + inside +
                           R"(" , "n" :  )" + std::to_string(shift) + std::string(shift % 17, ' ') + "}");
        }
    }
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        std::vector<json::CompactSource> sources;
        const std::string list = "[" + row + "]";
        auto read = json::parse_well_formed_object_list(list, &sources);
        ASSERT_TRUE(read.has_value() && sources.size() == 1);
        ASSERT_FALSE(sources[0].text.empty());
        std::string expected;
        bool in_string = false;
        for (const char c : sources[0].text) {
            if (c == '"') in_string = !in_string;
            if (in_string || static_cast<unsigned char>(c) > ' ') expected.push_back(c);
        }
        ASSERT_EQ(expected, json_to_string(json::JsonValue((*read)[0])));
        for (const Compaction compaction : {Compaction::bytes, Compaction::blocks}) {
            if (!compaction_runs_here(compaction)) continue;
            EXPECT_EQ(compacted_source(sources[0].text, compaction), expected)
                << (compaction == Compaction::bytes ? "bytes" : "blocks");
        }
    }
    // The byte loop runs everywhere.
    EXPECT_TRUE(compaction_runs_here(Compaction::bytes));
}

}  // namespace
}  // namespace rerazuder::kitpy
