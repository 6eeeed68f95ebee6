// The kit schema file's option values: the ANN algorithm, the quantization and
// the delete action, as written and as read back.

#include <gtest/gtest.h>

#include <string>

#include "kit-core/src/json/index_form.h"
#include "kit-core/src/json/table_form.h"

namespace rerazuder::kit {
namespace {

namespace json = platform::json;

// A template, so that readers with different result types fit one table. The value read is
// dropped: "ok" proves only that the text was accepted, not what it was read as.
template <class R>
std::string outcome(std::string_view text, R reader) {
    auto read = json::read_json_text_directly(text, reader);
    if (!read) return read.error().message;
    return "ok";
}

TEST(KitOptionFormsTest, ProductQuantizationInThePrettyLayout) {
    std::string out;
    // The second argument is the indent for one level; the writer made without it further down
    // gives the compact layout.
    json::JsonWriter writer(out, "  ");
    writer.begin_object();
    writer.key("ann_quantization");
    // The subvector count comes first and the bits second. The value opens two more levels under
    // its key, so its fields are indented by six spaces.
    write_ann_quantization(AnnQuantization::product(8, 255), writer);
    writer.end_object();
    EXPECT_EQ(out,
              "{\n  \"ann_quantization\": {\n    \"product\": {\n      \"num_subvectors\": 8,\n"
              "      \"bits\": 255\n    }\n  }\n}");
    std::string compact;
    json::JsonWriter compact_writer(compact);
    // A choice without fields is written as a bare string, not as a map.
    write_ann_quantization(AnnQuantization::dense(), compact_writer);
    EXPECT_EQ(compact, R"("dense")");
}

TEST(KitOptionFormsTest, QuantizationReading) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // Positions here point into the value, not at its end: 256 is refused at column 22, its last
    // digit, and the missing num_subvectors at column 21, the inner closing brace. A third array
    // element is met as trailing characters at column 17, where the embedding source reader
    // reports a length instead. Fields may come in either order and unknown ones are skipped, but
    // product needs its fields, so the bare string fails.
    const Case cases[] = {
        {R"({"product":[8,8]})", "ok"},
        {R"({"product":{"bits":8,"num_subvectors":8}})", "ok"},
        {R"({"product":{"bits":8,"x":[1],"num_subvectors":8}})", "ok"},
        {R"({"product":{"num_subvectors":65535,"bits":255}})", "ok"},
        {R"( {"dense":null})", "ok"},
        {R"("product")",
         "invalid type: unit variant, expected struct variant at line 1 column 9"},
        {R"({"product":[8]})",
         "invalid length 1, expected struct variant AnnQuantization::Product with 2 elements at line 1 column 14"},
        {R"({"product":[8,8,8]})", "trailing characters at line 1 column 17"},
        {R"({"product":{"bits":256,"num_subvectors":8}})",
         "invalid value: integer `256`, expected u8 at line 1 column 22"},
        {R"({"product":{"bits":8}})", "missing field `num_subvectors` at line 1 column 21"},
        {R"({"dense":0})", "invalid type: integer `0`, expected unit at line 1 column 10"},
        {R"("Dense")",
         "unknown variant `Dense`, expected one of `binary_sign`, `dense`, `product` at line 1 column 7"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text, &read_ann_quantization), c.outcome) << c.text;
}

TEST(KitOptionFormsTest, AlgorithmAndDeleteActionReading) {
    EXPECT_EQ(outcome(R"("hnsw")", &read_ann_algorithm), "ok");
    EXPECT_EQ(outcome(R"({"hnsw":null})", &read_ann_algorithm), "ok");
    EXPECT_EQ(outcome(R"("diskann")", &read_ann_algorithm), "ok");
    // Names match exactly, with neither case folding nor trimming: the leading space in the next
    // case is kept and shown in the message.
    EXPECT_EQ(outcome(R"("HNSW")", &read_ann_algorithm),
              "unknown variant `HNSW`, expected one of `hnsw`, `diskann`, `ivf` at line 1 column 6");
    EXPECT_EQ(outcome(R"(" hnsw")", &read_ann_algorithm),
              "unknown variant ` hnsw`, expected one of `hnsw`, `diskann`, `ivf` at line 1 column 7");
    // The map form holds a single key, so the comma at column 13, where the closing brace should
    // be, is the error.
    EXPECT_EQ(outcome(R"({"hnsw":null,"ivf":null})", &read_ann_algorithm), "expected value at line 1 column 13");
    // Searching from position 0 only tests the start of the message, which leaves the position
    // unchecked. An empty map does not pass for null here, though it does for the enums inside an
    // embedding spec.
    EXPECT_EQ(outcome(R"({"hnsw":{}})", &read_ann_algorithm).rfind("invalid type: map, expected unit", 0), 0u);
    EXPECT_EQ(outcome("7", &read_ann_algorithm), "expected value at line 1 column 1");
    EXPECT_EQ(outcome(R"("set_null")", &read_on_delete), "ok");
    EXPECT_EQ(outcome(R"("SET_NULL")", &read_on_delete),
              "unknown variant `SET_NULL`, expected one of `restrict`, `cascade`, `set_null` at line 1 column 10");
}

}  // namespace
}  // namespace rerazuder::kit
