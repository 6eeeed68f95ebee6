// Column definitions, their defaults and check expressions in each reading
// manner (text in memory and through a stream, tree, buffered content), and
// their tree writers. One table per manner: input, then the record it reads
// as or the exact message.

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/serialization/column_def_form.h"
#include "core/tests/serialization/read_cases.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using testing::read_text;

using Case = testing::ReadCase<ColumnDef>;

template <class Read>
void check(const std::vector<Case>& cases, Read read) {
    testing::check_read_cases(cases, read);
}

ColumnDef column_a(TypeId type = TypeId(TypeKind::Int64)) {
    ColumnDef column;
    column.id = 3;
    column.name = "a";
    column.ty = std::move(type);
    column.flags.bits = 1;
    return column;
}

ColumnDef with_default(DefaultExpr def) {
    ColumnDef column = column_a();
    column.default_value = std::move(def);
    return column;
}

ColumnDef with_source(EmbeddingSource source) {
    ColumnDef column = column_a();
    column.embedding_source = std::move(source);
    return column;
}

const std::string kBase = R"("id": 3, "name": "a", "ty": {"kind": "int64"}, "flags": {"bits": 1})";

std::string object_with(const std::string& extra) {
    return "{" + kBase + (extra.empty() ? "" : ", " + extra) + "}";
}

const std::string kTypeNames =
    "one of `bool`, `int8`, `int16`, `int32`, `int64`, `uint8`, `uint16`, `uint32`, `uint64`, "
    "`float32`, `float64`, `timestampnanos`, `date32`, `date64`, `time64`, `interval`, `uuid`, "
    "`json`, `array`, `bytes`, `embedding`, `decimal128`, `enum`";

TEST(ColumnDefReadingManners, JsonText) {
    const Int128 i128_min = std::numeric_limits<Int128>::min();
    check(
        {
            {object_with(""), column_a()},
            {object_with(R"("default_value": null, "embedding_source": null)"), column_a()},
            {object_with(R"("comment": [1e300, {"x": 18446744073709551616}])"), column_a()},
            {object_with(R"("name": "b")"), "duplicate field `name` at line 1 column 76"},
            {R"({"name": "a", "ty": {"kind": "int64"}})", "missing field `id` at line 1 column 38"},
            {R"([3, "a", {"kind": "int64"}, {"bits": 1}])", column_a()},
            {R"([3, "a", {"kind": "int64"}])",
             "invalid length 3, expected struct ColumnDef with 6 elements at line 1 column 27"},
            {R"([3, "a", {"kind": "int64"}, {"bits": 1}, null, null, null])",
             "trailing characters at line 1 column 54"},
            {R"({"id": 65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
            {R"({"id": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 9"},
            {R"({"id": 3.0})", "invalid type: floating point `3.0`, expected u16 at line 1 column 10"},
            {R"({"id": 3, "name": "a", "ty": {"kind": "timestampnanos"}, "flags": {"bits": 1}})",
             column_a(TypeId(TypeKind::TimestampNanos))},
            {R"({"id": 3, "name": "a", "ty": {"kind": "timestamp_nanos"}, "flags": {"bits": 1}})",
             "unknown variant `timestamp_nanos`, expected " + kTypeNames + " at line 1 column 56"},
            {R"({"id": 3, "name": "a", "ty": {"kind": "Int64"}, "flags": {"bits": 1}})",
             "unknown variant `Int64`, expected " + kTypeNames + " at line 1 column 46"},
            {object_with("") + "  \n", column_a()},
            {object_with("") + " 5", "trailing characters at line 1 column 71"},
            {object_with(R"("default_value": "Now")"), with_default(DefaultExpr::now())},
            {object_with(R"("default_value": {"Now": null})"), with_default(DefaultExpr::now())},
            {object_with(R"("default_value": {"Now": 1})"),
             "invalid type: integer `1`, expected unit at line 1 column 97"},
            {object_with(R"("default_value": "Static")"),
             "invalid type: unit variant, expected newtype variant at line 1 column 95"},
            {object_with(R"("default_value": "now")"),
             "unknown variant `now`, expected one of `Static`, `Now`, `Uuid` at line 1 column 92"},
            {object_with(R"("default_value": {"Static": {"Int64": 5}})"),
             with_default(DefaultExpr::static_value(Value::int64(5)))},
            {object_with(R"("default_value": {"Static": "Null"})"),
             with_default(DefaultExpr::static_value(Value::null()))},
            {object_with(R"("default_value": {"Static": null})"), "expected value at line 1 column 99"},
            {object_with(R"("default_value": {"Uuid": null, "Now": null})"),
             "expected value at line 1 column 100"},
            {object_with(R"("default_value": nul)"), "expected ident at line 1 column 91"},
            {object_with(R"("default_value": {"Static": {"Interval": [1, 2, 3]}})"),
             with_default(DefaultExpr::static_value(Value::interval({1, 2, 3})))},
            {object_with(R"("default_value": {"Static": {"Decimal": -170141183460469231731687303715884105728}})"),
             with_default(DefaultExpr::static_value(Value::decimal(i128_min)))},
            {object_with(R"("embedding_source": nul)"), "expected ident at line 1 column 94"},
            {object_with(R"("embedding_source": ["configured_model", "p", "m", "v"])"),
             with_source(EmbeddingSource::configured_model("p", "m", "v"))},
        },
        [](const std::string& text) { return column_def_from_json(text); });
}

TEST(ColumnDefReadingManners, BoundedStream) {
    const std::string text = object_with("");
    std::istringstream whole(text + "  ");
    EXPECT_EQ(read_column_def_stream(whole, 1 << 20), column_a());
    std::istringstream cut(text);
    auto read = read_column_def_stream(cut, text.size() - 1);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "EOF while parsing an object at line 1 column 68");
}

TEST(ColumnDefReadingManners, JsonTree) {
    check(
        {
            {object_with(""), column_a()},
            {object_with(R"("default_value": null, "embedding_source": null)"), column_a()},
            {object_with(R"("comment": 1)"), column_a()},
            {R"({"name": "a"})", "missing field `id`"},
            {R"([3, "a", {"kind": "int64"}, {"bits": 1}])", column_a()},
            {R"([3, "a", {"kind": "int64"}])", "invalid length 3, expected struct ColumnDef with 6 elements"},
            {R"([3, "a", {"kind": "int64"}, {"bits": 1}, null, null, null])",
             "invalid length 7, expected fewer elements in array"},
            {R"({"id": 65536})", "invalid value: integer `65536`, expected u16"},
            {object_with(R"("default_value": {"Now": null})"), with_default(DefaultExpr::now())},
            {object_with(R"("default_value": {"Static": null})"),
             "invalid type: null, expected string or map"},
            {object_with(R"("default_value": {"Static": {"Interval": [1, 2, 3]}})"),
             "invalid type: sequence, expected struct variant"},
            {object_with(R"("default_value": {"Static": {"Decimal": 18446744073709551616}})"),
             "invalid type: floating point `1.8446744073709552e+19`, expected i128"},
            {object_with(R"("embedding_source": ["configured_model", "p", "m", "v"])"),
             with_source(EmbeddingSource::configured_model("p", "m", "v"))},
            {object_with(R"("embedding_source": {"model_id": "m", "kind": "local_model"})"),
             with_source(EmbeddingSource::local_model("m"))},
            {object_with(R"("embedding_source": [])"), "missing field `kind`"},
            {object_with(R"("embedding_source": true)"),
             "invalid type: boolean `true`, expected internally tagged enum EmbeddingSource"},
            {object_with(R"("embedding_source": "local_model")"),
             R"(invalid type: string "local_model", expected internally tagged enum EmbeddingSource)"},
        },
        [](const std::string& text) { return read_text(&deserialize_column_def, text); });
}

TEST(ColumnDefReadingManners, BufferedContent) {
    check(
        {
            {object_with(""), column_a()},
            {object_with(R"("default_value": 1)"), with_default(DefaultExpr::now())},
            {object_with(R"("default_value": 3)"),
             "invalid value: integer `3`, expected variant index 0 <= i < 3"},
            {object_with(R"("default_value": {"Uuid": {}})"), with_default(DefaultExpr::uuid())},
            {object_with(R"("default_value": {"Static": {"Interval": [1, 2, 3]}})"),
             with_default(DefaultExpr::static_value(Value::interval({1, 2, 3})))},
            {R"([3, "a", {"kind": "int64"}, {"bits": 1}, null, null, null])",
             "invalid length 7, expected 6 elements in sequence"},
        },
        [](const std::string& text) {
            return read_text(&deserialize_column_def, text, json::NodeForm::buffered);
        });
}

TEST(ColumnDefTreeWriter, FieldsInOrderAndRefusals) {
    struct WriteCase {
        ColumnDef column;
        std::string tree;  // compact text of the tree, or the refusal's message
        bool refused = false;
    };
    ColumnDef decimal_type = column_a(TypeId::decimal128(38, -4));
    ColumnDef both = with_default(DefaultExpr::static_value(Value::embedding({0.5f})));
    both.embedding_source = EmbeddingSource::local_model("m");
    const std::vector<WriteCase> cases = {
        {column_a(), R"({"id":3,"name":"a","ty":{"kind":"int64"},"flags":{"bits":1}})"},
        {decimal_type,
         R"({"id":3,"name":"a","ty":{"kind":"decimal128","precision":38,"scale":-4},"flags":{"bits":1}})"},
        {column_a(TypeId::enumeration({"x", "y"})),
         R"({"id":3,"name":"a","ty":{"kind":"enum","variants":["x","y"]},"flags":{"bits":1}})"},
        {with_default(DefaultExpr::static_value(Value::int64(5))),
         R"({"id":3,"name":"a","ty":{"kind":"int64"},"flags":{"bits":1},"default_value":{"Static":{"Int64":5}}})"},
        {with_default(DefaultExpr::now()),
         R"({"id":3,"name":"a","ty":{"kind":"int64"},"flags":{"bits":1},"default_value":"Now"})"},
        {both,
         R"({"id":3,"name":"a","ty":{"kind":"int64"},"flags":{"bits":1},"default_value":{"Static":{"Embedding":[0.5]}},)"
         R"("embedding_source":{"kind":"local_model","model_id":"m"}})"},
        {with_default(DefaultExpr::static_value(
             Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()) + 1))),
         "invalid argument: default of column 'a': value cannot be stored in "
         "JSON: Decimal 18446744073709551616 is outside the readable range -9223372036854775808 "
         "to 18446744073709551615",
         true},
        {with_default(DefaultExpr::static_value(Value::float64(std::numeric_limits<double>::quiet_NaN()))),
         "invalid argument: default of column 'a': value cannot be stored in "
         "JSON: Float64 NaN is written as null and cannot be read back",
         true},
    };
    for (const WriteCase& c : cases) {
        auto tree = column_def_to_json_value(c.column);
        if (c.refused) {
            ASSERT_FALSE(tree);
            EXPECT_EQ(tree.error().message(), c.tree);
            continue;
        }
        ASSERT_TRUE(tree) << tree.error().message();
        EXPECT_EQ(json::to_json_string(*tree), c.tree);
        // The tree reads back as the column it was written from.
        EXPECT_EQ(deserialize_column_def(*tree), c.column);
    }
}

TEST(DefaultExprTreeWriter, Forms) {
    EXPECT_EQ(json::to_json_string(*default_expr_to_json_value(DefaultExpr::static_value(Value::int64(5)))),
              R"({"Static":{"Int64":5}})");
    EXPECT_EQ(json::to_json_string(*default_expr_to_json_value(DefaultExpr::now())), R"("Now")");
    EXPECT_EQ(json::to_json_string(*default_expr_to_json_value(DefaultExpr::uuid())), R"("Uuid")");
    EXPECT_FALSE(default_expr_to_json_value(DefaultExpr::static_value(Value::decimal(
        static_cast<Int128>(std::numeric_limits<uint64_t>::max()) + 1))));
}

TEST(CheckExprForms, VariantNamesAndNumbers) {
    EXPECT_EQ(kCheckExprKindNames[19], "Regex");
    EXPECT_EQ(kCheckExprKindNames[0], "True");
    EXPECT_EQ(kCheckExprKindNames[9], "IsNotNull");
    auto lower = read_text(&read_check_expr, R"({"isnull":2})");
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().message,
              "unknown variant `isnull`, expected one of `True`, `Col`, `Lit`, `Add`, `Sub`, `Mul`, "
              "`Div`, `Mod`, `IsNull`, `IsNotNull`, `Eq`, `Ne`, `Lt`, `Le`, `Gt`, `Ge`, `And`, `Or`, "
              "`Not`, `Regex`");
    // Buffered content may name a variant without payload by its number.
    EXPECT_EQ(read_text(&read_check_expr, "0", json::NodeForm::buffered), CheckExpr::always_true());
}

TEST(CheckExprForms, TreeWriterPiecesAndRefusals) {
    struct WriteCase {
        CheckExpr expr;
        std::string tree;
    };
    const std::vector<WriteCase> cases = {
        {CheckExpr::col(7), R"({"Col":7})"},
        {CheckExpr::negate(CheckExpr::is_null(2)), R"({"Not":{"IsNull":2}})"},
        {CheckExpr::always_true(), R"("True")"},
        {CheckExpr::binary(CheckExprKind::Ge, CheckExpr::col(1), CheckExpr::lit(Value::int64(0))),
         R"({"Ge":[{"Col":1},{"Lit":{"Int64":0}}]})"},
        {CheckExpr::regex(4, "^a", true, false),
         R"({"Regex":{"col":4,"pattern":"^a","negated":true,"case_insensitive":false}})"},
    };
    for (const WriteCase& c : cases) {
        auto tree = check_expr_to_json_value(c.expr);
        ASSERT_TRUE(tree) << c.tree;
        EXPECT_EQ(json::to_json_string(*tree), c.tree);
        EXPECT_EQ(read_check_expr(*tree), c.expr);
        // The text writer gives the same document.
        EXPECT_EQ(to_compact_json(c.expr), c.tree);
    }
    const CheckExpr infinite =
        CheckExpr::binary(CheckExprKind::Lt, CheckExpr::col(1),
                          CheckExpr::lit(Value::float64(std::numeric_limits<double>::infinity())));
    auto refused = check_expr_to_json_value(infinite);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);

    CheckExpr deep = CheckExpr::col(1);
    for (int i = 0; i < 127; ++i) deep = CheckExpr::negate(std::move(deep));
    auto too_deep = check_expr_to_json_value(deep);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message(),
              "invalid argument: check expression nests too deeply: its JSON would open 128 "
              "levels of arrays and objects, at most 127 can be read back");
}

// A check expression built in memory as a tree deeper than any text the
// reader accepts is refused before the reader descends into it.
TEST(CheckExprForms, TreeReaderKeepsTheNestingCap) {
    auto nested_not = [](int levels) {
        json::JsonObject col;
        col.insert("Col", 1);
        json::JsonValue expr(std::move(col));
        for (int i = 0; i < levels; ++i) {
            json::JsonObject wrapper;
            wrapper.insert("Not", std::move(expr));
            expr = json::JsonValue(std::move(wrapper));
        }
        return expr;
    };
    const json::JsonValue fits = nested_not(126);
    EXPECT_TRUE(read_check_expr(fits));
    const json::JsonValue deep = nested_not(1000);
    auto read = read_check_expr(deep);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace rerazuder::core
