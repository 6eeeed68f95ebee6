// The embedding provenance records (EmbeddingProviderRef,
// GeneratedEmbeddingMetadata, GeneratedEmbeddingValue) on the roads a
// generated-embedding cell takes into the SQL layer: JSON text read directly
// (an external table's row state), content set aside inside a procedure step
// until the step's kind is known, and the binary form of a staged operation.
// Each record has one reader, the engine's; these cases pin what reaches the
// SQL layer through each road.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/include/values.h"
#include "query/src/records/external_row_state.h"
#include "query/src/records/pending_sql_op_codec.h"
#include "query/src/records/stored_procedure_text.h"

namespace rerazuder::query {
namespace {

std::string strip_position(const std::string& error) {
    const auto at = error.rfind(" at line ");
    return at == std::string::npos ? "no position: " + error : error.substr(0, at);
}

std::string digest(std::size_t count, int first = 0) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ",";
        out += std::to_string(i == 0 ? first : static_cast<int>(i));
    }
    return out + "]";
}

const std::string kDigest = digest(32);

std::string ref_with(const std::string& dimension = "3", const std::string& normalization = R"("l2")",
                     const std::string& artifact = kDigest) {
    return R"({"provider_id":"p","provider_version":"1","model_id":"m","model_version":"2",)"
           R"("model_artifact_sha256":)" + artifact + R"(,"tokenizer_sha256":)" + kDigest +
           R"(,"preprocessing_sha256":)" + kDigest + R"(,"dimension":)" + dimension +
           R"(,"normalization":)" + normalization + "}";
}

const std::string kRef = ref_with();

std::string metadata_with(const std::string& status = R"("ready")", const std::string& extra = "",
                          const std::string& identity = kRef, const std::string& attempts = "1",
                          const std::string& fingerprint = kDigest) {
    return R"({"provider_id":"p","model_id":"m","model_version":"2","preprocessing_version":"v",)"
           R"("source_fingerprint":)" + fingerprint + R"(,"status":)" + status + extra +
           R"(,"attempt_count":)" + attempts + R"(,"semantic_identity":)" + identity +
           R"(,"provider_registry_generation":7})";
}

const std::string kMetadata = metadata_with();

std::string value_with(const std::string& metadata = kMetadata, const std::string& vector = "[1,2.5]") {
    return R"({"vector":)" + vector + R"(,"metadata":)" + metadata + "}";
}

// The value as a cell of an external table's row state (text read directly).
tl::expected<core::Value, std::string> through_row_state(const std::string& value) {
    auto row = read_external_row_state(R"({"cells":[[1,{"GeneratedEmbedding":)" + value + "}]]}");
    if (!row) return tl::unexpected(strip_position(row.error()));
    return row->cells.at(0).second;
}

// The value as a literal cell of a put step (content set aside until the
// step's kind was known).
tl::expected<core::Value, std::string> through_procedure_step(const std::string& value) {
    const std::string text =
        R"({"name":"p","version":1,"mode":"read_write","params":[],"body":{"steps":[{"kind":"put","id":"s",)"
        R"("table":"t","cells":[[1,["literal",{"GeneratedEmbedding":)" + value +
        R"(}]]]}],"return_value":["param","x"]},"checksum":"","created_epoch":0,"updated_epoch":0})";
    auto procedure = parse_json_stored_procedure(text);
    if (!procedure) return tl::unexpected(strip_position(procedure.error()));
    return procedure->body.steps.at(0).cells.at(0).value.literal;
}

core::GeneratedEmbeddingValue expected_value() {
    core::GeneratedEmbeddingValue out;
    out.vector = {1.0f, 2.5f};
    auto& m = out.metadata;
    m.provider_id = "p";
    m.model_id = "m";
    m.model_version = "2";
    m.preprocessing_version = "v";
    for (std::size_t i = 0; i < 32; ++i) m.source_fingerprint[i] = static_cast<std::uint8_t>(i);
    m.status = core::EmbeddingGenerationStatus::Ready;
    m.attempt_count = 1;
    auto& r = m.semantic_identity;
    r.provider_id = "p";
    r.provider_version = "1";
    r.model_id = "m";
    r.model_version = "2";
    r.model_artifact_sha256 = m.source_fingerprint;
    r.tokenizer_sha256 = m.source_fingerprint;
    r.preprocessing_sha256 = m.source_fingerprint;
    r.dimension = 3;
    r.normalization = core::EmbeddingNormalization::L2;
    m.provider_registry_generation = 7;
    return out;
}

struct Case {
    std::string value;
    // "ok" for the expected value with `adjust` applied, else the message,
    // for the text road and for the set-aside road.
    std::string text;
    std::string set_aside;
    void (*adjust)(core::GeneratedEmbeddingValue&) = nullptr;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        core::GeneratedEmbeddingValue want = expected_value();
        if (c.adjust != nullptr) c.adjust(want);
        const core::Value wanted = core::Value::generated_embedding(want);
        auto text = through_row_state(c.value);
        auto set_aside = through_procedure_step(c.value);
        EXPECT_EQ(text ? (*text == wanted ? "ok" : "other value") : text.error(), c.text) << c.value;
        if (c.set_aside == "*") continue;
        EXPECT_EQ(set_aside ? (*set_aside == wanted ? "ok" : "other value") : set_aside.error(), c.set_aside)
            << c.value;
    }
}

std::string reversed_ref() {
    return R"({"normalization":"l2","dimension":3,"preprocessing_sha256":)" + kDigest + R"(,"tokenizer_sha256":)" +
           kDigest + R"(,"model_artifact_sha256":)" + kDigest +
           R"(,"model_version":"2","model_id":"m","provider_version":"1","provider_id":"p"})";
}

std::string ref_array(std::size_t elements) {
    const std::string all[] = {R"("p")", R"("1")", R"("m")", R"("2")", kDigest, kDigest, kDigest, "3", R"("l2")", "0"};
    std::string out = "[";
    for (std::size_t i = 0; i < elements; ++i) out += (i > 0 ? "," : "") + all[i];
    return out + "]";
}

TEST(GeneratedEmbeddingPathsTest, ProviderReference) {
    auto dimension_0 = [](core::GeneratedEmbeddingValue& v) { v.metadata.semantic_identity.dimension = 0; };
    auto dimension_max = [](core::GeneratedEmbeddingValue& v) {
        v.metadata.semantic_identity.dimension = std::numeric_limits<std::uint32_t>::max();
    };
    auto no_normalization = [](core::GeneratedEmbeddingValue& v) {
        v.metadata.semantic_identity.normalization = core::EmbeddingNormalization::None;
    };
    auto with_ref = [](const std::string& ref) { return value_with(metadata_with(R"("ready")", "", ref)); };
    std::string without_normalization = kRef;
    without_normalization.erase(without_normalization.find(R"(,"normalization")"));
    without_normalization += "}";
    expect_cases({
        {with_ref(kRef), "ok", "ok"},
        {with_ref(reversed_ref()), "ok", "ok"},
        {with_ref(kRef.substr(0, kRef.size() - 1) + R"(,"note":{"a":[1,{"b":null}]},"more":[[]]})"), "ok", "ok"},
        {with_ref("{}"), "missing field `provider_id`", "missing field `provider_id`"},
        {with_ref(without_normalization), "missing field `normalization`", "missing field `normalization`"},
        {with_ref(kRef.substr(0, kRef.size() - 1) + R"(,"dimension":3})"), "duplicate field `dimension`",
         "duplicate field `dimension`"},
        {with_ref(ref_with("0")), "ok", "ok", dimension_0},
        {with_ref(ref_with("4294967295")), "ok", "ok", dimension_max},
        {with_ref(ref_with("4294967296")), "invalid value: integer `4294967296`, expected u32",
         "invalid value: integer `4294967296`, expected u32"},
        {with_ref(ref_with("-1")), "invalid value: integer `-1`, expected u32",
         "invalid value: integer `-1`, expected u32"},
        {with_ref(ref_with("3.0")), "invalid type: floating point `3.0`, expected u32",
         "invalid type: floating point `3.0`, expected u32"},
        {with_ref(ref_with("1e3")), "invalid type: floating point `1000.0`, expected u32",
         "invalid type: floating point `1000.0`, expected u32"},
        {with_ref(ref_with("3", R"("l2")", digest(31))), "invalid length 31, expected an array of length 32",
         "invalid length 31, expected an array of length 32"},
        {with_ref(ref_with("3", R"("l2")", digest(33))), "trailing characters",
         "invalid length 33, expected 32 elements in sequence"},
        {with_ref(ref_with("3", R"("l2")", digest(32, 256))), "invalid value: integer `256`, expected u8",
         "invalid value: integer `256`, expected u8"},
        {with_ref(ref_with("3", R"("l2")", '"' + std::string(64, 'a') + '"')),
         R"(invalid type: string ")" + std::string(64, 'a') + R"(", expected an array of length 32)",
         R"(invalid type: string ")" + std::string(64, 'a') + R"(", expected an array of length 32)"},
        {with_ref(ref_with("3", R"({"l2":null})")), "ok", "ok"},
        {with_ref(ref_with("3", R"("none")")), "ok", "ok", no_normalization},
        {with_ref(ref_with("3", R"("L2")")), "unknown variant `L2`, expected `none` or `l2`",
         "unknown variant `L2`, expected `none` or `l2`"},
        {with_ref(ref_with("3", R"("")")), "unknown variant ``, expected `none` or `l2`",
         "unknown variant ``, expected `none` or `l2`"},
        {with_ref(ref_with("3", R"({"l2":0})")), "invalid type: integer `0`, expected unit",
         "invalid type: integer `0`, expected unit"},
        {with_ref(ref_with("3", "null")), "expected value", "expected value"},
        {with_ref(ref_with("3", R"({"l2":null,"none":null})")), "expected value", "expected value"},
        {with_ref(ref_array(9)), "ok", "ok"},
        {with_ref(ref_array(8)), "invalid length 8, expected struct EmbeddingProviderRef with 9 elements",
         "invalid length 8, expected struct EmbeddingProviderRef with 9 elements"},
        {with_ref(ref_array(10)), "trailing characters", "trailing characters"},
        {with_ref("null"), "invalid type: null, expected struct EmbeddingProviderRef",
         "invalid type: null, expected struct EmbeddingProviderRef"},
    });
}

TEST(GeneratedEmbeddingPathsTest, MetadataAndValue) {
    auto pending = [](core::GeneratedEmbeddingValue& v) { v.metadata.status = core::EmbeddingGenerationStatus::Pending; };
    auto cancelled = [](core::GeneratedEmbeddingValue& v) {
        v.metadata.last_error_category = core::ErrorCategory::Cancelled;
    };
    auto integers = [](core::GeneratedEmbeddingValue& v) { v.vector = {1.0f, 2.0f, 3.0f}; };
    auto infinite = [](core::GeneratedEmbeddingValue& v) { v.vector = {std::numeric_limits<float>::infinity()}; };
    auto empty = [](core::GeneratedEmbeddingValue& v) { v.vector.clear(); };
    std::string without_model_and_attempts = kMetadata;
    without_model_and_attempts.erase(without_model_and_attempts.find(R"("model_id":"m",)"), 15);
    without_model_and_attempts.erase(without_model_and_attempts.find(R"(,"attempt_count":1)"), 18);
    const std::string array_form =
        R"(["p","m","2","v",)" + kDigest + R"(,"ready",null,1,)" + kRef + ",7]";
    expect_cases({
        {value_with(), "ok", "ok"},
        {value_with(metadata_with(R"("ready")", R"(,"last_error_category":null)")), "ok", "ok"},
        {value_with(metadata_with(R"("ready")", R"(,"last_error_category":"Cancelled")")), "ok", "ok", cancelled},
        {value_with(metadata_with(R"("ready")", R"(,"last_error_category":null,"last_error_category":null)")),
         "duplicate field `last_error_category`", "duplicate field `last_error_category`"},
        {value_with(metadata_with(R"("ready")", R"(,"extra":{"x":[1,2]})")), "ok", "ok"},
        {value_with(without_model_and_attempts), "missing field `model_id`", "missing field `model_id`"},
        {value_with(array_form), "ok", "ok"},
        {value_with(R"(["p","m","2","v",)" + kDigest + R"(,"ready",null,1,)" + kRef + "]"),
         "invalid length 9, expected struct GeneratedEmbeddingMetadata with 10 elements",
         "invalid length 9, expected struct GeneratedEmbeddingMetadata with 10 elements"},
        {value_with(metadata_with(R"("Ready")")),
         "unknown variant `Ready`, expected one of `ready`, `pending`, `failed`",
         "unknown variant `Ready`, expected one of `ready`, `pending`, `failed`"},
        // Set-aside content still takes a bare variant number here (the
        // engine's shared enumeration reader does); only the text road is
        // pinned.
        {value_with(metadata_with("0")), "expected value", "*"},
        {value_with(metadata_with(R"({"pending":null})")), "ok", "ok", pending},
        {value_with(metadata_with(R"("ready")", "", kRef, "1", digest(31))),
         "invalid length 31, expected an array of length 32", "invalid length 31, expected an array of length 32"},
        {value_with(metadata_with(R"("ready")", "", kRef, "1", digest(33))), "trailing characters",
         "invalid length 33, expected 32 elements in sequence"},
        {value_with(metadata_with(R"("ready")", "", kRef, "1", digest(32, 256))),
         "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8"},
        {value_with(metadata_with(R"("ready")", "", kRef, "4294967296")),
         "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u32"},
        {value_with(metadata_with(R"("ready")", "", kRef, "-1")), "invalid value: integer `-1`, expected u32",
         "invalid value: integer `-1`, expected u32"},
        {value_with(metadata_with(R"("ready")", "", kRef, "1.5")), "invalid type: floating point `1.5`, expected u32",
         "invalid type: floating point `1.5`, expected u32"},
        {value_with(kMetadata, "[1,2,3]"), "ok", "ok", integers},
        {value_with(kMetadata, "[1e39]"), "ok", "ok", infinite},
        {value_with(kMetadata, "[]"), "ok", "ok", empty},
        {value_with(kMetadata, "[null]"), "invalid type: null, expected f32", "invalid type: null, expected f32"},
        {"{}", "missing field `vector`", "missing field `vector`"},
        {"[[1,2.5]]", "invalid length 1, expected struct GeneratedEmbeddingValue with 2 elements",
         "invalid length 1, expected struct GeneratedEmbeddingValue with 2 elements"},
    });
}

// --- The binary road: a staged put whose one cell is the generated embedding.

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A put of table "t" with cell 1, a generated embedding of no components
// whose metadata is empty but for the provider reference `ref` and the
// status and presence bytes given.
Bytes put_with(const Bytes& ref, std::uint32_t status = 0, Bytes presence = {0}) {
    Bytes out;
    put_u32(out, 0);  // Put
    put_u64(out, 1);
    out.push_back('t');
    put_u64(out, 1);  // one cell
    out.insert(out.end(), {1, 0});
    put_u32(out, 10);  // GeneratedEmbedding
    put_u64(out, 0);   // no components
    for (int i = 0; i < 4; ++i) put_u64(out, 0);
    out.insert(out.end(), 32, 0);  // fingerprint
    put_u32(out, status);
    out.insert(out.end(), presence.begin(), presence.end());
    put_u32(out, 0);  // attempt count
    out.insert(out.end(), ref.begin(), ref.end());
    put_u64(out, 0);  // registry generation
    return out;
}

std::string decode_outcome(const Bytes& bytes) {
    auto op = decode_pending_sql_op(bytes);
    if (!op) return op.error().message;
    return "ok";
}

TEST(GeneratedEmbeddingPathsTest, BinaryForms) {
    const Bytes zero_ref(136, 0);
    auto op = decode_pending_sql_op(put_with(zero_ref));
    ASSERT_TRUE(op) << op.error().message;
    const auto& put = std::get<core::PendingSqlPut>(*op);
    ASSERT_EQ(put.cells.at(0).second.kind(), core::ValueKind::GeneratedEmbedding);
    EXPECT_EQ(put.cells.at(0).second.as_generated_embedding().metadata.semantic_identity, core::EmbeddingProviderRef{});

    Bytes bad_normalization = zero_ref;
    bad_normalization[132] = 2;
    Bytes long_text;
    put_u64(long_text, std::uint64_t{1} << 40);
    long_text.insert(long_text.end(), 5, 'x');
    Bytes not_utf8;
    put_u64(not_utf8, 2);
    not_utf8.insert(not_utf8.end(), {0xFF, 0xFE});
    not_utf8.insert(not_utf8.end(), 134, 0);

    Bytes cut = put_with(zero_ref);
    cut.pop_back();
    const std::string unexpected_end = platform::CodecError::unexpected_end().message;
    struct BinaryCase {
        Bytes bytes;
        std::string outcome;
    };
    const BinaryCase cases[] = {
        {put_with(bad_normalization), platform::CodecError::invalid_variant(2, 2).message},
        {cut, unexpected_end},
        {put_with(long_text), unexpected_end},
        {put_with(not_utf8), "?"},
        {put_with(zero_ref, 3), platform::CodecError::invalid_variant(3, 3).message},
        {put_with(zero_ref, 0, {2}), platform::CodecError::invalid_tag(2).message},
        {put_with(zero_ref, 0, {1, 20, 0, 0, 0}), platform::CodecError::invalid_variant(20, 20).message},
        {put_with(zero_ref, 0, {1, 19, 0, 0, 0}), "ok"},
    };
    for (const BinaryCase& c : cases) {
        const std::string got = decode_outcome(c.bytes);
        if (c.outcome == "?") {
            EXPECT_TRUE(got.find("UTF-8") != std::string::npos || got.find("utf-8") != std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.outcome);
        }
    }
    EXPECT_NE(platform::CodecError::invalid_variant(2, 2).message.find("variant index 0 <= i < 2"), std::string::npos);

    // A component count of 2^40 with a few bytes behind it: the end of the
    // input, not a reservation of 4 TiB.
    Bytes huge;
    put_u32(huge, 0);
    put_u64(huge, 1);
    huge.push_back('t');
    put_u64(huge, 1);
    huge.insert(huge.end(), {1, 0});
    put_u32(huge, 10);
    put_u64(huge, std::uint64_t{1} << 40);
    huge.insert(huge.end(), 12, 0);
    EXPECT_EQ(decode_outcome(huge), unexpected_end);

    // A NaN component keeps its exact bits.
    core::GeneratedEmbeddingValue nan;
    nan.vector = {std::bit_cast<float>(std::uint32_t{0x7FC00123})};
    const core::PendingSqlOp with_nan = core::PendingSqlPut{"t", {{1, core::Value::generated_embedding(nan)}}};
    auto back = decode_pending_sql_op(encode_pending_sql_op(with_nan));
    ASSERT_TRUE(back);
    const auto& read = std::get<core::PendingSqlPut>(*back).cells.at(0).second.as_generated_embedding();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read.vector.at(0)), 0x7FC00123u);
}

}  // namespace
}  // namespace rerazuder::query
