#include "core/src/serialization/column_def_form.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/tests/serialization/read_cases.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using testing::read_failure;
using testing::read_text;

constexpr const char* kBase = R"("id":1,"name":"a","ty":{"kind":"int64"},"flags":{"bits":1})";

std::string object_with(const std::string& extra) {
    return std::string("{") + kBase + (extra.empty() ? "" : "," + extra) + "}";
}

ColumnDef base_column() {
    ColumnDef column;
    column.id = 1;
    column.name = "a";
    column.ty = TypeId(TypeKind::Int64);
    column.flags.bits = 1;
    return column;
}

std::string written(const ColumnDef& column) {
    std::string out;
    json::JsonWriter writer(out);
    auto status = serialize_column_def(column, writer);
    EXPECT_TRUE(status) << status.error().message();
    return out;
}

TEST(ColumnDefFormTest, WritesSetFieldsInOrderAndLeavesOutAbsentOnes) {
    EXPECT_EQ(written(base_column()), object_with(""));

    ColumnDef full = base_column();
    full.default_value = DefaultExpr::static_value(Value::int64(7));
    full.embedding_source = EmbeddingSource::local_model("m");
    EXPECT_EQ(written(full),
              object_with(R"("default_value":{"Static":{"Int64":7}},)"
                          R"("embedding_source":{"kind":"local_model","model_id":"m"})"));

    ColumnDef now = base_column();
    now.default_value = DefaultExpr::now();
    EXPECT_EQ(written(now), object_with(R"("default_value":"Now")"));
}

TEST(ColumnDefFormTest, WriterRefusesADefaultThatCannotBeReadBack) {
    ColumnDef column = base_column();
    column.default_value =
        DefaultExpr::static_value(Value::float64(std::numeric_limits<double>::infinity()));
    std::string out;
    json::JsonWriter writer(out);
    auto status = serialize_column_def(column, writer);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              "invalid argument: default of column 'a': value cannot be stored in JSON: Float64 "
              "infinity is written as null and cannot be read back");
    EXPECT_EQ(out, "");
}

TEST(ColumnDefFormTest, ReadsEquivalentForms) {
    ColumnDef with_default = base_column();
    with_default.default_value = DefaultExpr::now();
    ColumnDef with_static = base_column();
    with_static.default_value = DefaultExpr::static_value(Value::interval({1, 2, 3}));
    ColumnDef with_source = base_column();
    with_source.embedding_source = EmbeddingSource::configured_model("p", "m", "v");
    ColumnDef max_id = base_column();
    max_id.id = 65535;
    ColumnDef all_bits = base_column();
    all_bits.flags.bits = std::numeric_limits<uint32_t>::max();
    struct Case {
        std::string text;
        ColumnDef column;
    };
    const std::vector<Case> cases = {
        {object_with(""), base_column()},
        {object_with(R"("default_value":null,"embedding_source":null)"), base_column()},
        {object_with(R"("comment":{"deep":[1e300,18446744073709551616]})"), base_column()},
        {R"({"flags":[1],"ty":["int64"],"name":"a","id":1})", base_column()},
        {R"([1,"a",{"kind":"int64"},{"bits":1}])", base_column()},
        {R"([1,"a",{"kind":"int64"},{"bits":1},null,null])", base_column()},
        {R"([1,"a",{"kind":"int64"},{"bits":1},"Now"])", with_default},
        {object_with(R"("default_value":"Now")"), with_default},
        {object_with(R"("default_value":{"Now":null})"), with_default},
        {object_with(R"("default_value":{"Static":{"Interval":{"months":1,"days":2,"nanos":3}}})"),
         with_static},
        {object_with(R"("embedding_source":["configured_model","p","m","v"])"), with_source},
        {R"({"id":65535,"name":"a","ty":{"kind":"int64"},"flags":{"bits":1}})", max_id},
        {R"({"id":1,"name":"a","ty":{"kind":"int64"},"flags":{"bits":4294967295}})", all_bits},
    };
    for (const auto& c : cases) {
        auto read = read_text(&deserialize_column_def, c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().message;
        EXPECT_EQ(*read, c.column) << c.text;
        EXPECT_EQ(read_text(&deserialize_column_def, written(*read)), c.column);
    }
}

TEST(ColumnDefFormTest, ReaderMessages) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{}", "missing field `id`"},
        {R"({"id":1,"name":"a","ty":{"kind":"int64"}})", "missing field `flags`"},
        {R"({"id":65536,"name":"a"})", "invalid value: integer `65536`, expected u16"},
        {R"({"id":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"id":1.0})", "invalid type: floating point `1.0`, expected u16"},
        {R"({"id":1,"name":5})", "invalid type: integer `5`, expected a string"},
        {R"("a")", R"(invalid type: string "a", expected struct ColumnDef)"},
        {R"({"id":1,"name":"a","ty":{"kind":"int64"},"flags":1})",
         "invalid type: integer `1`, expected struct ColumnFlags"},
        {R"({"id":1,"name":"a","ty":{"kind":"int64"},"flags":{}})", "missing field `bits`"},
        {R"({"id":1,"name":"a","ty":{"kind":"int64"},"flags":[]})",
         "invalid length 0, expected struct ColumnFlags with 1 element"},
        {R"({"id":1,"name":"a","ty":{"kind":"int64"},"flags":[1,2]})",
         "invalid length 2, expected fewer elements in array"},
        {R"({"id":1,"name":"a","ty":{"kind":"int64"},"flags":{"bits":-1}})",
         "invalid value: integer `-1`, expected u32"},
        {R"([1,"a",{"kind":"int64"}])", "invalid length 3, expected struct ColumnDef with 6 elements"},
        {R"([1,"a",{"kind":"int64"},{"bits":1},null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        {object_with(R"("default_value":"now")"),
         "unknown variant `now`, expected one of `Static`, `Now`, `Uuid`"},
        {object_with(R"("default_value":"Static")"),
         "invalid type: unit variant, expected newtype variant"},
        {object_with(R"("default_value":{"Now":null,"Uuid":null})"),
         "invalid value: map, expected map with a single key"},
        {object_with(R"("default_value":5)"), "invalid type: integer `5`, expected string or map"},
        {object_with(R"("default_value":{"Uuid":{}})"), "invalid type: map, expected unit"},
        {object_with(R"("default_value":{"Static":null})"),
         "invalid type: null, expected string or map"},
        {object_with(R"("default_value":{"Static":{"Interval":[1,2,3]}})"),
         "invalid type: sequence, expected struct variant"},
        {object_with(R"("embedding_source":"supplied_by_application")"),
         R"(invalid type: string "supplied_by_application", expected internally tagged enum EmbeddingSource)"},
        // Of two faulty entries the earlier one is reported.
        {R"({"name":1,"id":-1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_failure(&deserialize_column_def, c.text), c.message) << c.text;
    }
}

TEST(ColumnDefFormTest, ListStopsAtTheFirstFaultyElement) {
    auto document = json::parse_json(R"([[1,"a",["int64"],[1]],[2,"b",["bool"],[0]]])");
    ASSERT_TRUE(document);
    auto list = deserialize_column_def_list(*document->as_array());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].name, "b");

    auto faulty = json::parse_json(R"([[1,"a",["int64"],[1]],{"id":2}])");
    auto failed = deserialize_column_def_list(*faulty->as_array());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "missing field `name`");
}

}  // namespace
}  // namespace rerazuder::core
