// The JSON forms of the embedding records that travel with columns and
// generated values: provider identity, embedding source and specification,
// generated value and metadata. Each table is read both from the document
// tree and as buffered content, where the forms part only as noted.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/src/generated_embedding_metadata.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "core/tests/embedding/sample_metadata.h"
#include "core/tests/serialization/read_cases.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using json::NodeForm;
using testing::read_failure;
using testing::read_text;

template <class T>
std::string written(const T& record) {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer, record);
    return out;
}

// The written text of `record` with the value of `key` replaced by `value`
// (a JSON text), or removed when `value` is empty.
std::string with_member_text(const std::string& text, std::string_view key,
                             std::string_view value) {
    auto tree = json::parse_json(text);
    json::JsonObject out;
    for (const auto& member : *tree->as_object()) {
        if (member.key != key) {
            out.insert(member.key, member.value);
        } else if (!value.empty()) {
            out.insert(member.key, *json::parse_json(value));
        }
    }
    return json::to_json_string(out);
}

template <class T>
std::string with_member(const T& record, std::string_view key, std::string_view value) {
    return with_member_text(written(record), key, value);
}

// The written object's values as an array, optionally with one more element.
template <class T>
std::string as_array(const T& record, std::string_view extra = "") {
    auto tree = json::parse_json(written(record));
    json::JsonArray items;
    for (const auto& member : *tree->as_object()) items.push_back(member.value);
    if (!extra.empty()) items.push_back(*json::parse_json(extra));
    return json::to_json_string(items);
}

// A 32-element digest whose first element is `first`, the rest zeros.
std::string digest_starting_with(std::string_view first) {
    std::string out = "[" + std::string(first);
    for (int i = 1; i < 32; ++i) out += ",0";
    return out + "]";
}

struct Case {
    std::string text;
    std::optional<std::string> tree;      // nullopt: reads
    std::optional<std::string> buffered;  // nullopt: reads
};

Case same(std::string text, std::optional<std::string> message) {
    return {std::move(text), message, message};
}

template <class R>
void check_cases(R reader, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(read_failure(reader, c.text, NodeForm::tree), c.tree) << c.text;
        EXPECT_EQ(read_failure(reader, c.text, NodeForm::buffered), c.buffered) << c.text;
    }
}

TEST(EmbeddingProviderRefFormTest, FormsAndMessages) {
    const EmbeddingProviderRef ref = testing::sample_metadata().semantic_identity;
    EmbeddingProviderRef empty_texts = ref;
    empty_texts.provider_id = empty_texts.provider_version = "";
    empty_texts.model_id = empty_texts.model_version = "";
    const std::string zeros31 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
    check_cases(&read_embedding_provider_ref,
                {
                    same(written(ref), std::nullopt),
                    same(as_array(ref), std::nullopt),
                    same(written(empty_texts), std::nullopt),
                    same(with_member(ref, "extra", ""), std::nullopt),
                    {as_array(ref, "1"), "invalid length 10, expected fewer elements in array",
                     "invalid length 10, expected 9 elements in sequence"},
                    {with_member(ref, "normalization", R"({"l2":{}})"),
                     "invalid type: map, expected unit", std::nullopt},
                    same(with_member(ref, "normalization", R"({"l2":null})"), std::nullopt),
                    same(with_member(ref, "normalization", R"("L2")"),
                         "unknown variant `L2`, expected `none` or `l2`"),
                    same(with_member(ref, "normalization", R"("None")"),
                         "unknown variant `None`, expected `none` or `l2`"),
                    same(with_member(ref, "normalization", R"({"none":null,"l2":null})"),
                         "invalid value: map, expected map with a single key"),
                    same(with_member(ref, "normalization", "null"),
                         "invalid type: null, expected string or map"),
                    same(with_member(ref, "normalization", ""), "missing field `normalization`"),
                    same("{}", "missing field `provider_id`"),
                    same(R"(["a","b","c","d",[],[],[],1])",
                         "invalid length 0, expected an array of length 32"),
                    same(with_member(ref, "tokenizer_sha256", zeros31),
                         "invalid length 31, expected an array of length 32"),
                    same(with_member(ref, "tokenizer_sha256", R"("00ff")"),
                         R"(invalid type: string "00ff", expected an array of length 32)"),
                    same(with_member(ref, "dimension", "4294967295"), std::nullopt),
                    same(with_member(ref, "dimension", "4294967296"),
                         "invalid value: integer `4294967296`, expected u32"),
                    same(with_member(ref, "dimension", "3.0"),
                         "invalid type: floating point `3.0`, expected u32"),
                    same(R"("ref")", R"(invalid type: string "ref", expected struct EmbeddingProviderRef)"),
                });
    const std::string short_array = R"(["a","b","c","d"])";
    EXPECT_EQ(read_failure(&read_embedding_provider_ref, short_array),
              "invalid length 4, expected struct EmbeddingProviderRef with 9 elements");
    EXPECT_EQ(read_text(&read_embedding_provider_ref, as_array(ref)), ref);
}

TEST(GeneratedEmbeddingFormTest, MetadataFormsAndMessages) {
    const GeneratedEmbeddingMetadata m = testing::sample_metadata();
    const std::string categories =
        "one of `NotLeader`, `LeaderUnknown`, `StaleMetadata`, `ReplicaUnavailable`, "
        "`QuorumUnavailable`, `TransactionConflict`, `TransactionAborted`, "
        "`SerializationFailure`, `Deadlock`, `DeadlineExceeded`, `Cancelled`, "
        "`CommitOutcomeUnknown`, `CommitTooLate`, `TabletMoved`, `TabletSplitting`, "
        "`SchemaVersionMismatch`, `ClusterVersionMismatch`, `ResourceExhausted`, "
        "`Unauthenticated`, `PermissionDenied`";
    check_cases(&read_generated_embedding_metadata,
                {
                    same(as_array(m), std::nullopt),
                    {as_array(m, "1"), "invalid length 11, expected fewer elements in array",
                     "invalid length 11, expected 10 elements in sequence"},
                    {with_member(m, "status", R"({"ready":{}})"),
                     "invalid type: map, expected unit", std::nullopt},
                    {with_member(m, "last_error_category", R"({"Deadlock":{}})"),
                     "invalid type: map, expected unit", std::nullopt},
                    same(with_member(m, "status", R"({"ready":null})"), std::nullopt),
                    same(with_member(m, "status", R"("Ready")"),
                         "unknown variant `Ready`, expected one of `ready`, `pending`, `failed`"),
                    // Buffered content may name the variant by number; the tree never does.
                    {with_member(m, "status", "0"),
                     "invalid type: integer `0`, expected string or map", std::nullopt},
                    {with_member(m, "status", "3"), "invalid type: integer `3`, expected string or map",
                     "invalid value: integer `3`, expected variant index 0 <= i < 3"},
                    {with_member(m, "status", "-1"), "invalid type: integer `-1`, expected string or map",
                     "invalid type: integer `-1`, expected variant identifier"},
                    same(with_member(m, "status", "null"),
                         "invalid type: null, expected string or map"),
                    same(with_member(m, "status", R"({"ready":null,"failed":null})"),
                         "invalid value: map, expected map with a single key"),
                    same(with_member(m, "last_error_category", R"("deadlock")"),
                         "unknown variant `deadlock`, expected " + categories),
                    // Buffered content may give a category by its number.
                    {with_member(m, "last_error_category", "8"),
                     "invalid type: integer `8`, expected string or map", std::nullopt},
                    {with_member(m, "last_error_category", "20"),
                     "invalid type: integer `20`, expected string or map",
                     "invalid value: integer `20`, expected variant index 0 <= i < 20"},
                    same(with_member(m, "last_error_category", ""), std::nullopt),
                    same(with_member(m, "status", ""), "missing field `status`"),
                    same(with_member_text(with_member(m, "status", ""), "attempt_count", ""),
                         "missing field `status`"),
                    same(with_member(m, "attempt_count", "4294967295"), std::nullopt),
                    same(with_member(m, "attempt_count", "4294967296"),
                         "invalid value: integer `4294967296`, expected u32"),
                    same(with_member(m, "attempt_count", "1.0"),
                         "invalid type: floating point `1.0`, expected u32"),
                    same(with_member(m, "provider_registry_generation", "18446744073709551615"),
                         std::nullopt),
                    same(with_member(m, "provider_registry_generation", "-1"),
                         "invalid value: integer `-1`, expected u64"),
                    same(with_member(m, "source_fingerprint", digest_starting_with("-1")),
                         "invalid value: integer `-1`, expected u8"),
                    same(with_member(m, "source_fingerprint", digest_starting_with("256")),
                         "invalid value: integer `256`, expected u8"),
                    same(with_member(m, "source_fingerprint", digest_starting_with("0") + ""),
                         std::nullopt),
                    same("5", "invalid type: integer `5`, expected struct GeneratedEmbeddingMetadata"),
                });
    // A key spelled with a capital is no field: the record then lacks `status`.
    const std::string renamed = with_member(m, "status", "");
    const std::string with_capital = renamed.substr(0, renamed.size() - 1) + R"(,"Status":"ready"})";
    EXPECT_EQ(read_failure(&read_generated_embedding_metadata, with_capital),
              "missing field `status`");
    auto nine = as_array(m);
    nine = nine.substr(0, nine.rfind(',')) + "]";
    EXPECT_EQ(read_failure(&read_generated_embedding_metadata, nine),
              "invalid length 9, expected struct GeneratedEmbeddingMetadata with 10 elements");
}

TEST(GeneratedEmbeddingFormTest, VectorComponentsAndValueForms) {
    const std::string metadata = written(testing::sample_metadata());
    auto value_with = [&](std::string vector) {
        return R"({"vector":)" + vector + R"(,"metadata":)" + metadata + "}";
    };
    const float inf = std::numeric_limits<float>::infinity();
    struct Read {
        std::string vector;
        std::vector<float> components;
    };
    for (const auto& c : std::vector<Read>{{"[]", {}},
                                           {"[1,-2,0.5]", {1.0f, -2.0f, 0.5f}},
                                           {"[16777217]", {16777216.0f}},
                                           {"[1e39,-1e39]", {inf, -inf}}}) {
        auto read = read_text(&read_generated_embedding_value, value_with(c.vector));
        ASSERT_TRUE(read) << c.vector;
        EXPECT_EQ(read->vector, c.components) << c.vector;
    }
    check_cases(&read_generated_embedding_value,
                {
                    same(value_with("[null]"), "invalid type: null, expected f32"),
                    same(value_with(R"(["1"])"), R"(invalid type: string "1", expected f32)"),
                    same(value_with("{}"), "invalid type: map, expected a sequence"),
                    same("{}", "missing field `vector`"),
                    same("[[1]]",
                         "invalid length 1, expected struct GeneratedEmbeddingValue with 2 elements"),
                    same("[[1]," + metadata + "]", std::nullopt),
                    {"[[1]," + metadata + ",0]", "invalid length 3, expected fewer elements in array",
                     "invalid length 3, expected 2 elements in sequence"},
                    same("true", "invalid type: boolean `true`, expected struct GeneratedEmbeddingValue"),
                });
}

EmbeddingSource spec_source() {
    GeneratedEmbeddingSpec spec;
    spec.provider_id = "p";
    spec.model_id = "m";
    spec.model_version = "1";
    spec.source_columns = {2, 2, 65535};
    spec.input_template = "{title}";
    spec.dimension = 8;
    spec.normalization = EmbeddingNormalization::L2;
    return EmbeddingSource::generated_column_spec(spec);
}

TEST(EmbeddingSourceFormTest, WrittenForm) {
    EXPECT_EQ(to_compact_json(EmbeddingSource::supplied_by_application()),
              R"({"kind":"supplied_by_application"})");
    EXPECT_EQ(to_compact_json(spec_source()),
              R"({"kind":"generated_column_spec","spec":{"provider_id":"p","model_id":"m",)"
              R"("model_version":"1","source_columns":[2,2,65535],"input_template":"{title}",)"
              R"("dimension":8,"normalization":"l2","failure_policy":"abort_write"}})");
}

TEST(EmbeddingSourceFormTest, ReadsEquivalentForms) {
    const std::string spec_object = R"({"provider_id":"p","model_id":"m","model_version":"1",)"
                                    R"("source_columns":[2,2,65535],"input_template":"{title}",)"
                                    R"("dimension":8,"normalization":"l2","failure_policy":"abort_write"})";
    struct Read {
        std::string text;
        EmbeddingSource source;
    };
    const std::vector<Read> cases = {
        {R"({"kind":"supplied_by_application","model_id":"x"})",
         EmbeddingSource::supplied_by_application()},
        {R"(["supplied_by_application"])", EmbeddingSource::supplied_by_application()},
        {R"({"model_id":"m","model_path":"p","kind":"local_model"})",
         EmbeddingSource::local_model("m")},
        {R"(["configured_model","p","m","v"])", EmbeddingSource::configured_model("p", "m", "v")},
        {R"({"kind":"generated_column","provider":"g"})", EmbeddingSource::generated_column("g")},
        {R"({"kind":"generated_column_spec","spec":)" + spec_object + "}", spec_source()},
        {R"(["generated_column_spec",["p","m","1",[2,2,65535],"{title}",8,{"l2":{}},{"abort_write":null}]])",
         spec_source()},
    };
    for (const auto& c : cases) {
        auto read = read_text(&read_embedding_source, c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().message;
        EXPECT_EQ(*read, c.source) << c.text;
        EXPECT_EQ(read_text(&read_embedding_source, to_compact_json(*read)), c.source);
    }
}

TEST(EmbeddingSourceFormTest, ReaderMessages) {
    auto spec_with = [](std::string_view key, std::string_view value) {
        std::string spec = R"({"provider_id":"p","model_id":"m","model_version":"1",)"
                           R"("source_columns":[],"input_template":"","dimension":8,)"
                           R"("normalization":"none","failure_policy":"abort_write"})";
        return R"({"kind":"generated_column_spec","spec":)" + with_member_text(spec, key, value) +
               "}";
    };
    const std::string kinds =
        "one of `supplied_by_application`, `local_model`, `generated_column`, "
        "`configured_model`, `generated_column_spec`";
    struct Fail {
        std::string text;
        std::string message;
    };
    const std::vector<Fail> cases = {
        {R"(["supplied_by_application",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"kind":"local_model","model_path":"p"})", "missing field `model_id`"},
        {R"({"kind":"LocalModel"})", "unknown variant `LocalModel`, expected " + kinds},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {"{}", "missing field `kind`"},
        {"[]", "missing field `kind`"},
        {R"("supplied_by_application")",
         R"(invalid type: string "supplied_by_application", expected internally tagged enum EmbeddingSource)"},
        {R"(["configured_model","p","m"])",
         "invalid length 2, expected struct variant EmbeddingSource::ConfiguredModel with 3 elements"},
        {R"(["configured_model","p","m","v","x"])",
         "invalid length 4, expected 3 elements in sequence"},
        {R"({"kind":"configured_model","provider_id":"p"})", "missing field `model_id`"},
        {R"({"kind":"generated_column","provider":5})", "invalid type: integer `5`, expected a string"},
        {R"(["local_model"])",
         "invalid length 0, expected struct variant EmbeddingSource::LocalModel with 1 element"},
        {R"({"kind":"generated_column_spec","spec":"s"})",
         R"(invalid type: string "s", expected struct GeneratedEmbeddingSpec)"},
        {R"({"kind":"generated_column_spec","spec":["p","m","1",[],"",8,"none"]})",
         "invalid length 7, expected struct GeneratedEmbeddingSpec with 8 elements"},
        {R"({"kind":"generated_column_spec","spec":["p","m","1",[],"",8,"none","abort_write",0]})",
         "invalid length 9, expected 8 elements in sequence"},
        {spec_with("source_columns", "[65536]"), "invalid value: integer `65536`, expected u16"},
        {spec_with("source_columns", "[-1]"), "invalid value: integer `-1`, expected u16"},
        {spec_with("source_columns", "[1.5]"), "invalid type: floating point `1.5`, expected u16"},
        {spec_with("source_columns", "3"), "invalid type: integer `3`, expected a sequence"},
        {spec_with("failure_policy", R"("abort")"), "unknown variant `abort`, expected `abort_write`"},
        {spec_with("failure_policy", R"({"abort_write":1})"), "invalid type: integer `1`, expected unit"},
        {spec_with("failure_policy", ""), "missing field `failure_policy`"},
        {spec_with("dimension", "-1"), "invalid value: integer `-1`, expected u32"},
        {R"(["local_model","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"kind":"configured_model","model_version":"v"})", "missing field `provider_id`"},
        {R"({"kind":"Local_model"})", "unknown variant `Local_model`, expected " + kinds},
        {"null", "invalid type: null, expected internally tagged enum EmbeddingSource"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_failure(&read_embedding_source, c.text), c.message) << c.text;
    }
}

}  // namespace
}  // namespace rerazuder::core
