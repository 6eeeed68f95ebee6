#include "kit-core/src/json/document_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kit-core/src/json/column_form.h"
#include "kit-core/src/json/embedding_source_form.h"
#include "kit-core/src/json/expr_form.h"
#include "kit-core/src/json/join_form.h"
#include "kit-core/src/json/migration_form.h"
#include "kit-core/src/json/search_component.h"
#include "kit-core/src/json/spec_forms.h"
#include "kit-core/src/json/table_form.h"
#include "platform/include/json.h"

namespace rerazuder::kit {
namespace {

namespace json = platform::json;

// The eleven entries, and single records read as whole documents.
enum class Entry {
    object,
    object_list,
    string_list,
    list,
    doc,
    schema,
    index,
    migrations,
    view,
    join,
    aggregates,
    table,
    column,
    source,
    expr,
    select,
    order_by,
    join_record,
    virtual_table,
    trigger,
};

template <class R>
std::string outcome_of(std::string_view text, R reader) {
    auto read = json::read_json_text_directly(text, reader);
    return read ? "ok" : read.error().message;
}

template <class T>
std::string outcome(const json::ReadResult<T>& read) {
    return read ? "ok" : read.error().message;
}

std::string run(Entry entry, std::string_view text) {
    switch (entry) {
        case Entry::object: return outcome(parse_json_object(text));
        case Entry::object_list: return outcome(parse_json_object_list(text));
        case Entry::string_list: return outcome(parse_string_list(text));
        case Entry::list: return outcome(parse_json_list(text));
        case Entry::doc: return outcome(parse_json_doc(text));
        case Entry::schema: return outcome(parse_schema(text));
        case Entry::index: return outcome(parse_index(text));
        case Entry::migrations: return outcome(parse_migrations(text));
        case Entry::view: return outcome(parse_view_spec(text));
        case Entry::join: return outcome(parse_join_query(text));
        case Entry::aggregates: return outcome(parse_aggregates_list(text));
        case Entry::table: return outcome_of(text, &read_table);
        case Entry::column: return outcome_of(text, &read_column);
        case Entry::source: return outcome_of(text, &read_embedding_source);
        case Entry::expr: return outcome_of(text, &read_expr);
        case Entry::select: return outcome_of(text, &read_select);
        case Entry::order_by: return outcome_of(text, &read_order_by);
        case Entry::join_record: return outcome_of(text, &read_join);
        case Entry::virtual_table: return outcome_of(text, &read_virtual_table_spec);
        case Entry::trigger: return outcome_of(text, &read_trigger_spec);
    }
    return "no entry";
}

struct Case {
    Entry entry;
    std::string text;
    // "ok", or the error's whole text.
    std::string expected;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.entry, c.text), c.expected) << c.text;
    }
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

const std::string kStorageNames =
    "one of `bool`, `int8`, `int16`, `int32`, `int64`, `float32`, `float64`, `text`, `bytes`, `json`, "
    "`date`, `date_time`, `timestamp_nanos`, `date64`, `time64`, `interval`, `decimal128`, `uuid`, "
    "`json_native`, `array`, `embedding`, `sparse`";

const std::string kOpNames =
    "one of `create_table`, `drop_table`, `add_column`, `drop_column`, `alter_column`, `add_index`, "
    "`drop_index`, `add_unique`, `drop_unique`, `add_foreign_key`, `drop_foreign_key`, `add_check`, "
    "`drop_check`, `create_procedure`, `replace_procedure`, `drop_procedure`, `create_trigger`, "
    "`replace_trigger`, `drop_trigger`, `create_virtual_table`, `drop_virtual_table`, `create_view`, "
    "`replace_view`, `drop_view`, `raw_sql`";

const std::string kExprNamesText =
    "one of `column`, `literal`, `and`, `or`, `not`, `eq`, `ne`, `gt`, `gte`, `lt`, `lte`, `in`, "
    "`not_in`, `is_null`, `is_not_null`, `like`, `contains`, `bytes_prefix`, `in_subquery`, `exists`, "
    "`not_exists`";

// --- Whole documents, syntax, numbers, free-form values ---

TEST(KitDocumentReadersTest, WholeDocuments) {
    expect_cases({
        {Entry::object, "", "EOF while parsing a value at line 1 column 0"},
        {Entry::schema, "   ", "EOF while parsing a value at line 1 column 3"},
        {Entry::object, "{} x", "trailing characters at line 1 column 4"},
        {Entry::object, "{}\n\t\r ", "ok"},
        {Entry::object, "{}\f", "trailing characters at line 1 column 3"},
        {Entry::object, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {Entry::object, "[1]", "invalid type: sequence, expected a map at line 1 column 0"},
        {Entry::object, " \"abc\"", "invalid type: string \"abc\", expected a map at line 1 column 6"},
        {Entry::object, "{\"a\":1,\n\"b\":}", "expected value at line 2 column 5"},
        {Entry::object, "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {Entry::object_list, "[{}, {\"a\": [1]}]", "ok"},
        {Entry::object_list, "[{}, 1]", "invalid type: integer `1`, expected a map at line 1 column 6"},
        {Entry::string_list, "[\"a\", \"b\"]", "ok"},
        {Entry::string_list, "[\"a\", null]", "invalid type: null, expected a string at line 1 column 10"},
        {Entry::string_list, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {Entry::list, "[1,]", "trailing comma at line 1 column 4"},
        {Entry::list, "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {Entry::list, "[1,", "EOF while parsing a value at line 1 column 3"},
        {Entry::list, "[1", "EOF while parsing a list at line 1 column 2"},
        {Entry::doc, repeated("[", 127) + repeated("]", 127), "ok"},
        {Entry::doc, repeated("[", 128), "recursion limit exceeded at line 1 column 128"},
        {Entry::doc, "tru", "EOF while parsing a value at line 1 column 3"},
        {Entry::doc, "nul!", "expected ident at line 1 column 4"},
        {Entry::doc, "01", "invalid number at line 1 column 2"},
        {Entry::doc, "1e999", "number out of range at line 1 column 5"},
        {Entry::doc, "\"a\\qb\"", "invalid escape at line 1 column 4"},
        {Entry::doc, "\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        // Undeclared values are only checked: they take no levels, however deep.
        {Entry::index, R"({"name":"i","columns":[],"unique":true,"x":)" + repeated("[", 100000) +
                           repeated("]", 100000) + "}",
         "ok"},
        {Entry::index, R"({"x":)" + repeated("[", 1 << 20), "EOF while parsing a list at line 1 column 1048581"},
    });
}

// A list of objects is read in one pass when it is well formed; every text
// must give what the direct reader gives element by element: the same
// objects in the same key order, or the same error.
TEST(KitDocumentReadersTest, ObjectListsReadAsTheDirectReaderReadsThem) {
    const auto written = [](const json::ReadResult<std::vector<json::JsonObject>>& read) {
        if (!read) return "error: " + read.error().message;
        json::JsonArray items;
        for (const json::JsonObject& object : *read) items.emplace_back(object);
        return json::to_json_string(json::JsonValue(std::move(items)));
    };
    const std::string deepest = "[" + repeated("{\"a\":", 126) + "1" + repeated("}", 126) + "]";
    const std::string too_deep = "[" + repeated("{\"a\":", 127) + "1" + repeated("}", 127) + "]";
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "[]"},
        {" \n[ \t]\r ", "[]"},
        {R"([{"id":1,"name":"x","n":-7},{"n":2.5,"id":2,"name":null}])",
         R"([{"id":1,"name":"x","n":-7},{"n":2.5,"id":2,"name":null}])"},
        {R"( [ {"a" : 1} , {} , {"b":[true,{"c":{}}]} ] )", R"([{"a":1},{},{"b":[true,{"c":{}}]}])"},
        // A repeated key keeps its first place and takes the later value.
        {R"([{"a":1,"b":2,"a":3},{"a":{"x":1,"x":2}}])", R"([{"a":3,"b":2},{"a":{"x":2}}])"},
        {R"([{"k":"\u00e9\ud83d\ude00\n"}])", "[{\"k\":\"\xc3\xa9\xf0\x9f\x98\x80\\n\"}]"},
        // Rows of several sizes, each past the room the row before it left.
        {R"([{"a":1,"b":2,"c":3},{"a":1},{},{"a":1,"b":2,"c":3,"d":4,"e":5,"f":[]}])",
         R"([{"a":1,"b":2,"c":3},{"a":1},{},{"a":1,"b":2,"c":3,"d":4,"e":5,"f":[]}])"},
        // A first row longer than the rest: the list outgrows the room it made after it.
        {R"([{"a long key":"a long value, longer than the rows after"},{},{},{},{},{},{},{"a":1},{}])",
         R"([{"a long key":"a long value, longer than the rows after"},{},{},{},{},{},{},{"a":1},{}])"},
        {R"([{"a":-0,"b":18446744073709551616,"c":-9223372036854775808,"d":1e-400,"e":"","f":false}])",
         R"([{"a":-0.0,"b":1.8446744073709552e+19,"c":-9223372036854775808,"d":0.0,"e":"","f":false}])"},
        // Integers on both sides of the digits read at once, and numbers and
        // strings that only start like a plain integer or a plain string.
        {R"([{"a":9999999999999999999,"b":10000000000000000000,"c":12.5,"d":7e2,"e":1E1,"f":123,"g":"x\"y","h":"é"}])",
         "[{\"a\":9999999999999999999,\"b\":10000000000000000000,\"c\":12.5,\"d\":700.0,\"e\":10.0,\"f\":123,"
         "\"g\":\"x\\\"y\",\"h\":\"\xc3\xa9\"}]"},
        {R"([{"a":12)", "error: EOF while parsing an object at line 1 column 8"},
        {R"([{"a":"abc)", "error: EOF while parsing a string at line 1 column 10"},
        {R"([{"abc)", "error: EOF while parsing a string at line 1 column 6"},
        {R"([{"a":12x}])", "error: expected `,` or `}` at line 1 column 9"},
        {deepest, deepest},
        {too_deep, "error: recursion limit exceeded at line 1 column 632"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"{}", "error: invalid type: map, expected a sequence at line 1 column 0"},
        {"[[]]", "error: invalid type: sequence, expected a map at line 1 column 1"},
        {"[{}, 1]", "error: invalid type: integer `1`, expected a map at line 1 column 6"},
        {"[{},]", "error: trailing comma at line 1 column 5"},
        {"[{} {}]", "error: expected `,` or `]` at line 1 column 5"},
        {"[{},", "error: EOF while parsing a value at line 1 column 4"},
        {"[{}", "error: EOF while parsing a list at line 1 column 3"},
        {"[{}] x", "error: trailing characters at line 1 column 6"},
        {R"([{"a":1,}])", "error: trailing comma at line 1 column 9"},
        {R"([{"a":01}])", "error: invalid number at line 1 column 8"},
        {R"([{"a":1e400}])", "error: number out of range at line 1 column 11"},
        {R"([{"a":-}])", "error: invalid number at line 1 column 8"},
        {R"([{"a" 1}])", "error: expected `:` at line 1 column 7"},
        {R"([{"a":}])", "error: expected value at line 1 column 7"},
        {R"([{,}])", "error: key must be a string at line 1 column 3"},
        {R"([{"a":1,,}])", "error: key must be a string at line 1 column 9"},
        {R"([{"a":1}{"b":2}])", "error: expected `,` or `]` at line 1 column 9"},
        {R"([{"a":tru}])", "error: expected ident at line 1 column 10"},
        {R"([{1:2}])", "error: key must be a string at line 1 column 3"},
        {R"([{"a":"\ud800x"}])", "error: unexpected end of hex escape at line 1 column 14"},
        {R"([{"a":"\udc00"}])", "error: lone leading surrogate in hex escape at line 1 column 13"},
        {"[{\"a\":\"\x01\"}]", "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {"[{\"a\":\"\xff\"}]", "error: invalid unicode code point at line 1 column 8"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        const auto read = parse_json_object_list(text);
        EXPECT_EQ(written(read), expected);
        EXPECT_EQ(written(read), written(json::read_json_text_directly(text, json::text_list_of(&json::json_read_object))));
    }
}

TEST(KitDocumentReadersTest, FreeFormValuesKeepTheirKinds) {
    auto object = parse_json_object(R"({"b": 1, "a": 1, "b": 2})");
    ASSERT_TRUE(object) << object.error().message;
    ASSERT_EQ(object->size(), 2u);
    EXPECT_EQ(object->member(0).key, "b");
    EXPECT_EQ(object->member(0).value, json::JsonValue(2));
    EXPECT_EQ(object->member(1).key, "a");

    auto max = parse_json_doc("18446744073709551615");
    ASSERT_TRUE(max);
    EXPECT_EQ(max->as_number()->kind(), json::JsonNumber::Kind::unsigned_int);
    EXPECT_EQ(max->as_number()->unsigned_value(), std::numeric_limits<uint64_t>::max());
    auto beyond = parse_json_doc("18446744073709551616");
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->as_number()->kind(), json::JsonNumber::Kind::floating);
    auto minus_one = parse_json_doc("-1");
    ASSERT_TRUE(minus_one);
    EXPECT_EQ(minus_one->as_number()->kind(), json::JsonNumber::Kind::negative_int);
    auto minus_zero = parse_json_doc("-0");
    ASSERT_TRUE(minus_zero);
    EXPECT_EQ(minus_zero->as_number()->kind(), json::JsonNumber::Kind::floating);
}

// --- Schema and table documents ---

const std::string kTable = R"({"id":1,"name":"t","columns":[],"primary_key":[]})";

TEST(KitDocumentReadersTest, SchemaAndTableDocuments) {
    expect_cases({
        {Entry::schema, "{}", "missing field `tables` at line 1 column 2"},
        {Entry::schema, "[]", "invalid length 0, expected struct SchemaHelper with 1 element at line 1 column 2"},
        {Entry::schema, R"({"tables":[]})", "ok"},
        {Entry::schema, R"([[]])", "ok"},
        {Entry::schema, R"({"tables":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {Entry::schema, R"({"tables":[],"tables":[]})", "duplicate field `tables` at line 1 column 21"},
        {Entry::schema, R"("s")", "invalid type: string \"s\", expected struct SchemaHelper at line 1 column 3"},
        {Entry::schema, "{\"tables\":[" + kTable + "," + kTable + "]}", "duplicate table name \"t\""},
        {Entry::schema, "{\"tables\":[" + kTable + "," + kTable + "]} x", "duplicate table name \"t\""},
        {Entry::schema, "{\"tables\":[" + kTable + "]} x", "trailing characters at line 1 column 64"},
        {Entry::schema, R"({"tables":["t"]})", "invalid type: string \"t\", expected struct Table at line 1 column 14"},
        {Entry::schema, R"({"tables":[null]})", "invalid type: null, expected struct Table at line 1 column 15"},
        {Entry::table, kTable, "ok"},
        {Entry::table, R"({"id":1,"columns":[]})", "missing field `name` at line 1 column 21"},
        {Entry::table, R"({"id":1,"name":"t","columns":[],"primary_key":[],"indexes":null})",
         "invalid type: null, expected a sequence at line 1 column 63"},
        {Entry::table, R"({"id":1,"name":"t","columns":[],"columns":[],"primary_key":[]})",
         "duplicate field `columns` at line 1 column 41"},
        {Entry::table, R"({"id":4294967295,"name":"t","columns":[],"primary_key":[]})", "ok"},
        {Entry::table, R"({"id":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        {Entry::table, R"({"id":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
        {Entry::table, R"({"id":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
        {Entry::table, R"({"id":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 9"},
        {Entry::table, R"({"id":null})", "invalid type: null, expected u32 at line 1 column 10"},
        {Entry::table, R"([7,"t",[],[]])", "ok"},
        {Entry::table, R"([7,"t",[]])", "invalid length 3, expected struct Table with 8 elements at line 1 column 10"},
        {Entry::table, R"([7,"t",[],[],[],[],[],[],[]])", "trailing characters at line 1 column 26"},
        {Entry::table, R"([7,"t",[],[],[],[],[],[],])", "trailing comma at line 1 column 26"},
        {Entry::table, R"({"id":1,"name":"t","columns":[],"primary_key":[],"comment":{"a":[[[{}]]]}})", "ok"},
        {Entry::table, R"({"id":1,"name":"t","columns":[],"primary_key":[],"foreign_keys":[["f",["a"],"u",["b"]]]})",
         "ok"},
        {Entry::table,
         R"({"id":1,"name":"t","columns":[],"primary_key":[],"foreign_keys":[{"name":"f","columns":[],"references_table":"u","references_columns":[],"on_delete":"Cascade"}]})",
         "unknown variant `Cascade`, expected one of `restrict`, `cascade`, `set_null` at line 1 column 158"},
        {Entry::table,
         R"({"id":1,"name":"t","columns":[],"primary_key":[],"foreign_keys":[{"name":"f","columns":[],"references_table":"u","references_columns":[],"on_delete":null}]})",
         "expected value at line 1 column 150"},
        {Entry::table,
         R"({"id":1,"name":"t","columns":[],"primary_key":[],"foreign_keys":[{"name":"f","columns":[],"references_table":"u","references_columns":[],"on_delete":{"cascade":1}}]})",
         "invalid type: integer `1`, expected unit at line 1 column 161"},
        {Entry::table, R"({"id":1,"name":"t","columns":[],"primary_key":[],"check_constraints":[{"name":"c"}]})",
         "missing field `expr` at line 1 column 82"},
        {Entry::table, R"({"id":1,"name":"t","columns":[],"primary_key":[],"unique_constraints":["u"]})",
         "invalid type: string \"u\", expected struct UniqueConstraint at line 1 column 74"},
    });
}

TEST(KitDocumentReadersTest, SchemaReadsAndBuilds) {
    auto schema = parse_schema(R"({"tables":[
        {"id":7,"name":"t","columns":[[1,"c","int64","int64",false,true,null,false]],"primary_key":["c"],
         "indexes":[{"name":"i","columns":["c"],"unique":true}],
         "foreign_keys":[{"name":"f","columns":["c"],"references_table":"t","references_columns":["c"],
                          "on_delete":{"cascade":null}}],
         "check_constraints":[["k","not an expression ("]]}]})");
    ASSERT_TRUE(schema) << schema.error().message;
    ASSERT_EQ(schema->tables().size(), 1u);
    const Table& table = schema->tables()[0];
    EXPECT_EQ(table.id, 7u);
    EXPECT_EQ(table.foreign_keys.at(0).on_delete, OnDeleteAction::Cascade);
    EXPECT_EQ(table.check_constraints.at(0).expr, "not an expression (");
    // The unique index became a constraint in the build.
    ASSERT_EQ(table.unique_constraints.size(), 1u);
    EXPECT_EQ(table.unique_constraints[0].name, "i");

    auto helper_array = parse_schema(R"([[[3,"u",[],[]]]])");
    ASSERT_TRUE(helper_array) << helper_array.error().message;
    EXPECT_EQ(helper_array->tables().at(0).name, "u");
}

// --- Column document ---

std::string column(std::string_view extra) {
    return std::string(R"({"id":1,"name":"c","storage_type":"int64","application_type":"int64",)"
                       R"("nullable":false,"primary_key":true,"generated":false)") +
           std::string(extra) + "}";
}

TEST(KitDocumentReadersTest, ColumnDocument) {
    const std::string storage_names = kStorageNames;
    expect_cases({
        {Entry::column, column(""), "ok"},
        {Entry::column, R"({"storage_type":"Int64"})",
         "unknown variant `Int64`, expected " + storage_names + " at line 1 column 23"},
        {Entry::column, R"({"storage_type":{"int64":null}})", "missing field `id` at line 1 column 31"},
        {Entry::column, R"({"storage_type":null})", "expected value at line 1 column 17"},
        {Entry::column, R"({"storage_type":4})", "expected value at line 1 column 17"},
        {Entry::column, R"({"storage_type":{}})", "expected value at line 1 column 18"},
        {Entry::column, R"({"storage_type":{"int64":null,"x":1}})", "expected value at line 1 column 30"},
        {Entry::column, R"({"default":"static"})",
         "invalid type: unit variant, expected newtype variant at line 1 column 19"},
        {Entry::column, R"({"default":{"now":0}})", "invalid type: integer `0`, expected unit at line 1 column 19"},
        {Entry::column, R"({"default":{"sequence":"s","x":1}})", "expected value at line 1 column 27"},
        {Entry::column, R"({"default":"later"})",
         "unknown variant `later`, expected one of `static`, `now`, `uuid`, `sequence`, `custom_name` at line 1 "
         "column 18"},
        {Entry::column, R"({"default":null,"default":"now"})", "duplicate field `default` at line 1 column 25"},
        {Entry::column, column(R"(,"default":{"static":{"b":1,"a":[null]}})"), "ok"},
        {Entry::column, R"({"id":1})", "missing field `name` at line 1 column 8"},
        {Entry::column,
         R"({"id":1,"name":"c","storage_type":"int64","application_type":"int64","nullable":false,"primary_key":true})",
         "missing field `generated` at line 1 column 105"},
        {Entry::column, column(R"(,"min":"3")"), "invalid type: string \"3\", expected f64 at line 1 column 132"},
        {Entry::column, column(R"(,"min_length":-1)"), "invalid value: integer `-1`, expected usize at line 1 column 138"},
        {Entry::column, column(R"(,"min_length":2.5)"),
         "invalid type: floating point `2.5`, expected usize at line 1 column 139"},
        {Entry::column, column(R"(,"encrypted":null)"), "invalid type: null, expected a boolean at line 1 column 139"},
        {Entry::column, column(R"(,"regex":null,"enum_values":[])"), "ok"},
        {Entry::column, column(R"(,"enum_values":[1])"), "invalid type: integer `1`, expected a string at line 1 column 139"},
        {Entry::column, column(R"(,"comment":)" + repeated("[", 1000) + repeated("]", 1000)), "ok"},
        {Entry::column, R"([1,"c","int64","int64",false,true,null,false])", "ok"},
        {Entry::column, R"([1,"c","int64","int64",false,true,null])",
         "invalid length 7, expected struct Column with 19 elements at line 1 column 39"},
        {Entry::column, "[]", "invalid length 0, expected struct Column with 19 elements at line 1 column 2"},
        {Entry::column,
         R"([1,"c","int64","int64",false,true,null,false,null,null,null,null,null,null,null,null,null,false,false,1])",
         "trailing characters at line 1 column 103"},
        {Entry::column, R"("c")", "invalid type: string \"c\", expected struct Column at line 1 column 3"},
    });

    auto defaults = json::read_json_text_directly(column(""), &read_column);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->default_value);
    EXPECT_FALSE(defaults->enum_values);
    EXPECT_FALSE(defaults->encrypted);
    auto positional =
        json::read_json_text_directly(R"([1,"c","int64","int64",false,true,null,false])", &read_column);
    ASSERT_TRUE(positional);
    EXPECT_EQ(*positional, *defaults);

    auto full = json::read_json_text_directly(
        R"([1,"c","text","uuid",true,false,{"static":{"b":1,"a":2}},false,["x","x"],3,1,null,7,"^a","c>0",384,)"
        R"(["local_model","p","m"],true,true])",
        &read_column);
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->application_type, StorageType::Uuid);
    ASSERT_TRUE(full->default_value);
    EXPECT_EQ(full->default_value->kind, ColumnDefaultKind::Static);
    EXPECT_EQ(full->default_value->value.as_object()->member(0).key, "b");
    EXPECT_EQ(full->min, 3.0);
    EXPECT_EQ(full->max, 1.0);
    EXPECT_EQ(full->max_length, 7u);
    EXPECT_EQ(full->embedding_dim, 384u);
    ASSERT_TRUE(full->embedding_source);
    EXPECT_EQ(full->embedding_source->kind, EmbeddingSourceKind::LocalModel);
    EXPECT_TRUE(full->encrypted_indexable);
}

// --- Embedding source and generated-embedding specification ---

TEST(KitDocumentReadersTest, EmbeddingSourceDocument) {
    expect_cases({
        {Entry::source, R"(["local_model","P","Q"])", "ok"},
        {Entry::source, R"(["local_model","P","Q","R"])",
         "invalid length 3, expected 2 elements in sequence at line 1 column 27"},
        {Entry::source, R"(["generated_column"])",
         "invalid length 0, expected struct variant EmbeddingSource::GeneratedColumn with 1 element at line 1 column "
         "20"},
        {Entry::source, R"({"kind":"nope",)", "unknown variant `nope`, expected one of `supplied_by_application`, "
                                              "`local_model`, `configured_model`, `generated_column`, "
                                              "`generated_column_spec` at line 1 column 14"},
        {Entry::source, R"({"x":tru,"kind":"nope"})", "expected ident at line 1 column 9"},
        {Entry::source, R"({"kind":"generated_column","Provider":"p"})", "missing field `provider` at line 1 column 42"},
        {Entry::source, R"({"kind":"local_model","model_path":null,"model_id":"m"})",
         "invalid type: null, expected a string at line 1 column 55"},
        {Entry::source, "", "EOF while parsing a value at line 1 column 0"},
        {Entry::source, "x", "expected value at line 1 column 1"},
        {Entry::source, R"({"kind":"generated_column_spec","spec":{"kind":1,"provider_id":"p","model_id":"m",)"
                        R"("model_version":"v","source_columns":[],"input_template":"","dimension":0,)"
                        R"("normalization":{"l2":{}},"failure_policy":{"abort_write":null}}})",
         "ok"},
    });
}

// --- Index document ---

TEST(KitDocumentReadersTest, IndexDocument) {
    const std::string kinds = "one of `bitmap`, `fm`, `ann`, `sparse`, `min_hash`, `learned_range`";
    expect_cases({
        {Entry::index, R"({"name":"i","columns":["c"],"unique":false})", "ok"},
        {Entry::index, R"(["i",["c"],false])", "ok"},
        {Entry::index, R"(["i",["c"]])", "invalid length 2, expected struct Index with 23 elements at line 1 column 11"},
        {Entry::index, R"(["i",["c"],false,"bitmap","dense","hnsw",)" + repeated("null,", 17) + "null]",
         "trailing characters at line 1 column 127"},
        {Entry::index, R"(["i",["c"],true,"ann","dense","ivf",null,16])", "ok"},
        {Entry::index, R"({"name":"i","columns":["c"]})", "missing field `unique` at line 1 column 28"},
        {Entry::index, R"({"columns":["c"]})", "missing field `name` at line 1 column 17"},
        {Entry::index, R"({"kind":{"ann":{}}})", "invalid type: map, expected unit at line 1 column 15"},
        {Entry::index, R"({"kind":null})", "expected value at line 1 column 9"},
        {Entry::index, R"({"kind":{"ann":null,"x":1}})", "expected value at line 1 column 20"},
        {Entry::index, R"({"kind":"minhash"})", "unknown variant `minhash`, expected " + kinds + " at line 1 column 17"},
        {Entry::index, R"({"name":"i","columns":[],"unique":false,"ann_quantization":{"product":[16,8]}})", "ok"},
        {Entry::index, R"({"ann_quantization":"product"})",
         "invalid type: unit variant, expected struct variant at line 1 column 29"},
        {Entry::index, R"({"ann_quantization":{"product":null}})",
         "invalid type: null, expected struct variant AnnQuantization::Product at line 1 column 35"},
        {Entry::index, R"({"ann_quantization":{"product":{"num_subvectors":16}}})",
         "missing field `bits` at line 1 column 52"},
        {Entry::index, R"({"ann_quantization":{"product":[16]}})",
         "invalid length 1, expected struct variant AnnQuantization::Product with 2 elements at line 1 column 35"},
        {Entry::index, R"({"ann_quantization":{"product":{"num_subvectors":16,"bits":256}}})",
         "invalid value: integer `256`, expected u8 at line 1 column 62"},
        {Entry::index, R"({"ann_quantization":{"product":{"num_subvectors":65536}}})",
         "invalid value: integer `65536`, expected u16 at line 1 column 54"},
        {Entry::index, R"({"ann_diskann_alpha":1.2})", "invalid type: floating point `1.2`, expected u32 at line 1 column 24"},
        {Entry::index, R"({"ann_m":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
        {Entry::index, R"({"ann_m":null,"ann_m":8})", "duplicate field `ann_m` at line 1 column 21"},
        {Entry::index, R"({"Name":"i","columns":["c"],"unique":false,"ann_pq_training__samples":[1]})",
         "missing field `name` at line 1 column 74"},
    });

    auto product = parse_index(R"({"name":"i","columns":["c"],"unique":false,"ann_quantization":{"product":[16,8]},)"
                               R"("ann_pq_seed":18446744073709551615})");
    ASSERT_TRUE(product) << product.error().message;
    EXPECT_EQ(product->ann_quantization, AnnQuantization::product(16, 8));
    EXPECT_EQ(product->ann_pq_seed, std::numeric_limits<uint64_t>::max());
    auto ann = parse_index(R"(["i",["c"],true,"ann","dense","ivf",null,16])");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->kind, KitIndexKind::Ann);
    EXPECT_EQ(ann->ann_algorithm, AnnAlgorithm::Ivf);
    EXPECT_EQ(ann->ann_m, 16u);
    EXPECT_FALSE(ann->ann_ef_construction);
}

// --- Migration document ---

TEST(KitDocumentReadersTest, MigrationDocument) {
    expect_cases({
        {Entry::migrations, "[]", "ok"},
        {Entry::migrations, R"([{"version":-3,"name":"m","ops":[]}])", "ok"},
        {Entry::migrations, R"([[1,"m",[{"drop_table":["t"]},{"raw_sql":"SELECT 1"}]]])", "ok"},
        {Entry::migrations, R"([[1,"m"]])", "invalid length 2, expected struct Migration with 3 elements at line 1 column 8"},
        {Entry::migrations, R"([{"version":9223372036854775808}])",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 31"},
        {Entry::migrations, R"([{"version":1.5}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 15"},
        {Entry::migrations, R"([{"version":1}])", "missing field `name` at line 1 column 14"},
        {Entry::migrations, R"([{"version":1,"name":"m","ops":[{"op":"create_table"}]}])",
         "unknown variant `op`, expected " + kOpNames + " at line 1 column 37"},
        {Entry::migrations, R"([[1,"m",[{"op":"create_table"}]]])",
         "unknown variant `op`, expected " + kOpNames + " at line 1 column 14"},
        {Entry::migrations, R"([[1,"m",[{"drop_table":{"name":"t"},"x":1}]]])", "expected value at line 1 column 36"},
        {Entry::migrations, R"([[1,"m",[{}]]])", "expected value at line 1 column 11"},
        {Entry::migrations, R"([[1,"m",["drop_table"]]])",
         "invalid type: unit variant, expected struct variant at line 1 column 21"},
        {Entry::migrations, R"([[1,"m",["raw_sql"]]])",
         "invalid type: unit variant, expected newtype variant at line 1 column 18"},
        {Entry::migrations, R"([[1,"m",[{"add_column":["t"]}]]])",
         "invalid length 1, expected struct variant MigrationOp::AddColumn with 2 elements at line 1 column 28"},
        {Entry::migrations, R"([[1,"m",[{"add_column":{"table":"t","name":"x"}}]]])",
         "missing field `column` at line 1 column 47"},
        {Entry::migrations, R"([[1,"m",[{"create_virtual_table":{"name":"v"}}]]])",
         "missing field `table` at line 1 column 45"},
        {Entry::migrations, R"([[1,"m",[{"raw_sql":[]}]]])", "invalid type: sequence, expected a string at line 1 column 20"},
        {Entry::migrations, R"([[1,"m",[{"drop_view":"v"}]]])",
         "invalid type: string \"v\", expected struct variant MigrationOp::DropView at line 1 column 25"},
        {Entry::migrations, R"([[1,"m",[{"drop_view":{"name":null}}]]])",
         "invalid type: null, expected a string at line 1 column 34"},
        {Entry::migrations, R"({})", "invalid type: map, expected a sequence at line 1 column 0"},
    });

    auto migrations = parse_migrations(R"([{"ops":[
        {"add_column":{"table":"t","column":"c"}},
        {"create_trigger":{"name":"g","trigger":{"json":{"b":1,"a":2}}}},
        {"create_virtual_table":{"table":["v","fts",["x"]]}},
        {"replace_view":["w",["w","SELECT 1"]]},
        {"create_procedure":["p",[null]]}],"name":"m","version":4}])");
    ASSERT_TRUE(migrations) << migrations.error().message;
    ASSERT_EQ(migrations->size(), 1u);
    const Migration& m = (*migrations)[0];
    EXPECT_EQ(m.version, 4);
    ASSERT_EQ(m.ops.size(), 5u);
    EXPECT_EQ(m.ops[0].kind, MigrationOpKind::AddColumn);
    EXPECT_EQ(m.ops[0].table, "t");
    EXPECT_EQ(m.ops[0].member, "c");
    EXPECT_EQ(m.ops[1].trigger.json.as_object()->member(0).key, "b");
    EXPECT_EQ(m.ops[2].virtual_table, (VirtualTableSpec{"v", "fts", {"x"}}));
    EXPECT_EQ(m.ops[3].view, (ViewSpec{"w", "SELECT 1"}));
    EXPECT_TRUE(m.ops[4].procedure.json.is_null());
}

// --- View, virtual-table, trigger and procedure specifications ---

TEST(KitDocumentReadersTest, Specifications) {
    expect_cases({
        {Entry::view, R"({"name":"v","sql":"SELECT 1","x":{}})", "ok"},
        {Entry::view, R"({})", "missing field `name` at line 1 column 2"},
        {Entry::view, R"({"n\u0061me":"v","sql":"s"})", "ok"},
        {Entry::view, R"({"NAME":"v","sql":"s"})", "missing field `name` at line 1 column 22"},
        {Entry::view, R"({"name":"v"})", "missing field `sql` at line 1 column 12"},
        {Entry::view, R"({"sql":"s","name":"v","name":"v"})", "duplicate field `name` at line 1 column 28"},
        {Entry::view, R"(["v"])", "invalid length 1, expected struct ViewSpec with 2 elements at line 1 column 5"},
        {Entry::view, R"({"name":3})", "invalid type: integer `3`, expected a string at line 1 column 9"},
        {Entry::view, R"("v")", "invalid type: string \"v\", expected struct ViewSpec at line 1 column 3"},
        {Entry::virtual_table, R"(["v","m"])", "ok"},
        {Entry::virtual_table, R"({"name":"v","module":"m","args":null})",
         "invalid type: null, expected a sequence at line 1 column 36"},
        {Entry::virtual_table, R"({"name":"v","module":"m","args":[1]})",
         "invalid type: integer `1`, expected a string at line 1 column 34"},
        {Entry::trigger, R"({"json":null})", "ok"},
        {Entry::trigger, R"({"JSON":1})", "missing field `json` at line 1 column 10"},
        {Entry::trigger, R"([])", "invalid length 0, expected struct TriggerSpec with 1 element at line 1 column 2"},
    });
}

// --- Filter expressions and selects ---

TEST(KitDocumentReadersTest, FilterExpressionsAndSelects) {
    expect_cases({
        {Entry::expr, R"({"column":"a"})", "ok"},
        {Entry::expr, R"({"column":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {Entry::expr, R"("eq")", "invalid type: unit variant, expected tuple variant at line 1 column 4"},
        {Entry::expr, R"("exists")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
        {Entry::expr, R"({"Eq":[]})", "unknown variant `Eq`, expected " + kExprNamesText + " at line 1 column 5"},
        {Entry::expr, R"({})", "expected value at line 1 column 2"},
        {Entry::expr, R"({"x" 1})", "unknown variant `x`, expected " + kExprNamesText + " at line 1 column 4"},
        {Entry::expr, R"({"column" 1})", "expected `:` at line 1 column 11"},
        {Entry::expr, R"({1:2})", "key must be a string at line 1 column 2"},
        {Entry::expr, R"({"column":"a")", "EOF while parsing an object at line 1 column 13"},
        {Entry::expr, R"({)", "EOF while parsing an object at line 1 column 1"},
        {Entry::expr, R"({"column":"a","x":1})", "expected value at line 1 column 14"},
        {Entry::expr, "null", "expected value at line 1 column 1"},
        {Entry::expr, R"({"gte":[{"column":"a"}]})",
         "invalid length 1, expected tuple variant Expr::Gte with 2 elements at line 1 column 23"},
        {Entry::expr, R"({"eq":[]})", "invalid length 0, expected tuple variant Expr::Eq with 2 elements at line 1 column 8"},
        {Entry::expr, R"({"eq":[{"column":"a"},{"column":"b"},{"column":"c"}]})",
         "trailing characters at line 1 column 38"},
        {Entry::expr, R"({"eq":[{"column":"a"},{"column":"b"},]})", "trailing comma at line 1 column 38"},
        {Entry::expr, R"({"eq":{}})", "invalid type: map, expected tuple variant Expr::Eq at line 1 column 6"},
        {Entry::expr, R"({"and":[]})", "ok"},
        {Entry::expr, R"({"in":[{"column":"a"},[]]})", "ok"},
        {Entry::expr, R"({"in":[{"column":"a"},[5]]})", "expected value at line 1 column 24"},
        {Entry::expr, R"({"like":[{"column":"a"},{"column":"b"}]})",
         "invalid type: map, expected a string at line 1 column 24"},
        {Entry::expr, R"({"literal":"null"})", "ok"},
        {Entry::expr, R"({"literal":null})", "expected value at line 1 column 12"},
        {Entry::expr, R"({"literal":"int"})", "invalid type: unit variant, expected newtype variant at line 1 column 16"},
        {Entry::expr, R"({"literal":{"int":9223372036854775807}})", "ok"},
        {Entry::expr, R"({"literal":{"int":9223372036854775808}})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
        {Entry::expr, R"({"literal":{"int":1.5}})", "invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
        {Entry::expr, R"({"literal":{"null":1}})", "invalid type: integer `1`, expected unit at line 1 column 20"},
        {Entry::order_by, R"({"expr":{"column":"a"}})", "missing field `direction` at line 1 column 23"},
        {Entry::order_by, R"({})", "missing field `expr` at line 1 column 2"},
        {Entry::order_by, R"([{"column":"a"},{"desc":null}])", "ok"},
        {Entry::order_by, R"([{"column":"a"}])", "invalid length 1, expected struct OrderBy with 2 elements at line 1 column 16"},
        {Entry::order_by, R"([{"column":"a"},"ascending"])",
         "unknown variant `ascending`, expected `asc` or `desc` at line 1 column 27"},
        {Entry::select, R"({"table":"t"})", "missing field `columns` at line 1 column 13"},
        {Entry::select, R"({"columns":[]})", "missing field `table` at line 1 column 14"},
        {Entry::select, R"(["t",[]])", "ok"},
        {Entry::select, R"(["t"])", "invalid length 1, expected struct Select with 6 elements at line 1 column 5"},
        {Entry::select, R"({"table":"t","columns":[],"order_by":null})",
         "invalid type: null, expected a sequence at line 1 column 41"},
        {Entry::select, R"({"table":"t","columns":[],"filter":null,"limit":null,"offset":null})", "ok"},
        {Entry::select, R"({"table":"t","columns":[],"limit":-1})",
         "invalid value: integer `-1`, expected usize at line 1 column 36"},
        {Entry::select, R"({"filter":null,"filter":null})", "duplicate field `filter` at line 1 column 23"},
    });
}

// A chain of "not" objects: each takes one level. 126 of them around a
// column expression open 127 objects; one more is refused.
std::string not_chain(std::size_t nots) {
    return repeated(R"({"not":)", nots) + R"({"column":"a"})" + repeated("}", nots);
}

TEST(KitDocumentReadersTest, DeepExpressionsAreBoundedByTheNestingLimit) {
    auto deep = json::read_json_text_directly(not_chain(126), &read_expr);
    ASSERT_TRUE(deep) << deep.error().message;
    const Expr* node = &*deep;
    std::size_t levels = 0;
    while (node->kind == ExprKind::Not) {
        node = &node->operands.at(0);
        ++levels;
    }
    EXPECT_EQ(levels, 126u);
    EXPECT_EQ(node->text, "a");

    const std::string too_deep = not_chain(127);
    EXPECT_EQ(run(Entry::expr, too_deep), "recursion limit exceeded at line 1 column 890");

    // Other shapes recurse through lists, pairs and sub-selects: "and" takes
    // two levels a step, "eq" two, "exists" three (its select and columns).
    EXPECT_EQ(run(Entry::expr, repeated(R"({"and":[)", 63) + R"({"column":"a"})" + repeated("]}", 63)), "ok");
    EXPECT_EQ(run(Entry::expr, repeated(R"({"eq":[{"column":"a"},)", 63) + R"({"column":"a"})" +
                                   repeated("]}", 63)),
              "ok");
    EXPECT_EQ(run(Entry::expr, repeated(R"({"exists":{"table":"t","columns":[)", 42) + R"({"column":"a"})" +
                                   repeated("]}}", 42)),
              "ok");
    EXPECT_EQ(run(Entry::expr, repeated(R"({"exists":{"table":"t","columns":[)", 43)),
              "recursion limit exceeded at line 1 column 1439");

    // A join query's own object takes a level too.
    EXPECT_EQ(run(Entry::join, R"({"table":"t","filter":)" + not_chain(125) + "}"), "ok");
    EXPECT_EQ(run(Entry::join, R"({"table":"t","filter":)" + not_chain(126) + "}"),
              "recursion limit exceeded at line 1 column 905");
}

// --- Join queries and aggregates ---

TEST(KitDocumentReadersTest, JoinQueryAndAggregateDocuments) {
    expect_cases({
        {Entry::join, R"(["t"])", "ok"},
        {Entry::join, R"([])", "invalid length 0, expected struct JoinQuery with 7 elements at line 1 column 2"},
        {Entry::join, R"({})", "missing field `table` at line 1 column 2"},
        {Entry::join, R"({"table":"t","limit":null,"offset":0})", "ok"},
        {Entry::join, R"({"table":"t","limit":-1})", "invalid value: integer `-1`, expected usize at line 1 column 23"},
        {Entry::join, R"({"table":"t","limit":10.0})",
         "invalid type: floating point `10.0`, expected usize at line 1 column 25"},
        {Entry::join, R"({"table":"t","joins":null})", "invalid type: null, expected a sequence at line 1 column 25"},
        {Entry::join, R"({"table":"t","table":"u"})", "duplicate field `table` at line 1 column 20"},
        {Entry::join, R"({"table":"t","Joins":null,"tables":1})", "ok"},
        {Entry::join, R"({"table":"t","joins":[[]]})",
         "invalid length 1, expected struct Join with 4 elements at line 1 column 24"},
        {Entry::join_record, R"({"table":"u"})", "ok"},
        {Entry::join_record, R"({"kind":null,"table":"u"})", "expected value at line 1 column 9"},
        {Entry::join_record, R"({"kind":"LEFT","table":"u"})",
         "unknown variant `LEFT`, expected one of `inner`, `left`, `cross` at line 1 column 14"},
        {Entry::join_record, R"({"kind":{"left":1},"table":"u"})", "invalid type: integer `1`, expected unit at line 1 column 17"},
        {Entry::join_record, R"(["u"])", "unknown variant `u`, expected one of `inner`, `left`, `cross` at line 1 column 4"},
        {Entry::aggregates, "[]", "ok"},
        {Entry::aggregates, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {Entry::aggregates, R"([{"func":"count","alias":"n"}])", "ok"},
        {Entry::aggregates, R"([["count",null,"n"]])", "ok"},
        {Entry::aggregates, R"([["count"]])", "invalid length 2, expected struct Aggregate with 4 elements at line 1 column 10"},
        {Entry::aggregates, R"([[]])", "invalid length 0, expected struct Aggregate with 4 elements at line 1 column 3"},
        {Entry::aggregates, R"([{"func":"count","column":"c"}])", "missing field `alias` at line 1 column 30"},
        {Entry::aggregates, R"([{}])", "missing field `func` at line 1 column 3"},
        {Entry::aggregates, R"([{"func":"median"}])",
         "unknown variant `median`, expected one of `count`, `sum`, `min`, `max`, `avg` at line 1 column 17"},
        {Entry::aggregates, R"([{"func":"count","alias":"n","distinct":null}])",
         "invalid type: null, expected a boolean at line 1 column 44"},
        {Entry::aggregates, R"([["count",null,"n"],["sum",null,"s"],["avg",null,1]])",
         "invalid type: integer `1`, expected a string at line 1 column 50"},
    });

    auto query = parse_join_query(R"({"table":"t","alias":"a",
        "joins":[{"kind":{"left":null},"table":"u","on":{"eq":[{"column":"a.id"},{"column":"u.id"}]}}],
        "filter":{"exists":["u",[{"column":"id"}],{"gte":[{"column":"n"},{"literal":{"float":3}}]}]},
        "order_by":[[{"column":"a"},"desc"]],"limit":5})");
    ASSERT_TRUE(query) << query.error().message;
    EXPECT_EQ(query->alias, "a");
    ASSERT_EQ(query->joins.size(), 1u);
    EXPECT_EQ(query->joins[0].kind, JoinKind::Left);
    ASSERT_TRUE(query->joins[0].on);
    EXPECT_EQ(query->joins[0].on->kind, ExprKind::Eq);
    ASSERT_TRUE(query->filter);
    ASSERT_TRUE(query->filter->select);
    EXPECT_EQ(query->filter->select->table, "u");
    ASSERT_TRUE(query->filter->select->filter);
    EXPECT_EQ(query->filter->select->filter->operands.at(1).literal.real, 3.0);
    EXPECT_EQ(query->order_by.at(0).direction, OrderDirection::Desc);
    EXPECT_EQ(query->limit, 5u);

    auto aggregates = parse_aggregates_list(R"([["count",null,"n"],{"func":{"sum":null},"column":"c","alias":"s","distinct":true}])");
    ASSERT_TRUE(aggregates) << aggregates.error().message;
    ASSERT_EQ(aggregates->size(), 2u);
    EXPECT_FALSE((*aggregates)[0].column);
    EXPECT_EQ((*aggregates)[1].func, AggregateFunc::Sum);
    EXPECT_TRUE((*aggregates)[1].distinct);
}

// --- Search component ---

TEST(KitDocumentReadersTest, SearchComponentKeysInOrderAndNonFiniteAsNull) {
    const SearchComponent component{"vec \"q\"", std::numeric_limits<uint64_t>::max(), "cosine",
                                    std::nan(""), std::numeric_limits<double>::infinity()};
    const json::JsonValue value = write_search_component(component);
    std::string text;
    json::JsonWriter out(text);
    out.value(value);
    EXPECT_EQ(text,
              R"({"retriever_name":"vec \"q\"","rank":18446744073709551615,"raw_score_kind":"cosine",)"
              R"("raw_score_value":null,"contribution":null})");

    const json::JsonValue list = write_search_component_list({{"a", 0, "bm25", 1.5, -0.25}});
    text.clear();
    json::JsonWriter list_out(text);
    list_out.value(list);
    EXPECT_EQ(text, R"([{"retriever_name":"a","rank":0,"raw_score_kind":"bm25","raw_score_value":1.5,)"
                    R"("contribution":-0.25}])");
    EXPECT_EQ(write_search_component_list({}), json::JsonValue(json::JsonArray{}));
}

}  // namespace
}  // namespace rerazuder::kit
