#include "core/src/generated_embedding_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/embedding/sample_metadata.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using testing::sample_metadata;
using Bytes = std::vector<uint8_t>;

template <class T>
Bytes encode(const T& record) {
    platform::BinaryWriter out;
    record.encode(out);
    return out.take();
}

std::string compact(const GeneratedEmbeddingMetadata& m) {
    std::string out;
    json::JsonWriter writer(out);
    write_json(writer, m);
    return out;
}

// The sample's tree with one member of the record (or of its identity) replaced.
json::JsonValue metadata_tree_with(std::string_view key, json::JsonValue value,
                                   bool in_identity = false) {
    json::JsonValue tree = to_json_value(sample_metadata());
    json::JsonObject* object = tree.as_object();
    if (in_identity) object = object->find("semantic_identity")->as_object();
    *object->find(key) = std::move(value);
    return tree;
}

json::JsonValue zeros(std::size_t count) { return json::JsonArray(count, json::JsonValue(0)); }

json::JsonValue parsed(std::string_view text) {
    auto doc = json::parse_json(text);
    EXPECT_TRUE(doc) << text;
    return doc ? *doc : json::JsonValue();
}

TEST(GeneratedEmbeddingMetadataTest, BinarySizesOfEmptyRecords) {
    GeneratedEmbeddingMetadata empty;
    EXPECT_EQ(encode(empty.semantic_identity).size(), 136u);
    EXPECT_EQ(encode(empty).size(), 217u);
    EXPECT_EQ(empty.encoded_len(), 217u);
    empty.last_error_category = ErrorCategory::Deadlock;
    EXPECT_EQ(encode(empty).size(), 221u);
    EXPECT_EQ(empty.encoded_len(), 221u);
}

TEST(GeneratedEmbeddingMetadataTest, BinaryLayoutAndRoundTrip) {
    const GeneratedEmbeddingMetadata m = sample_metadata();
    const Bytes bytes = encode(m);
    // provider_id "local": u64 length 5 then the bytes.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 13),
              (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 'l', 'o', 'c', 'a', 'l'}));
    const std::size_t after_strings = 13 + 12 + 9 + 10;
    const std::size_t status_at = after_strings + 32;
    EXPECT_EQ(Bytes(bytes.begin() + status_at, bytes.begin() + status_at + 9),
              (Bytes{2, 0, 0, 0, 1, 10, 0, 0, 0}));  // failed, category present: Cancelled

    platform::BinaryReader in(bytes);
    EXPECT_EQ(GeneratedEmbeddingMetadata::decode(in), m);
    EXPECT_EQ(in.remaining(), 0u);

    const GeneratedEmbeddingValue value{{-0.0f, 1.5f}, m};
    const Bytes value_bytes = encode(value);
    EXPECT_EQ(value_bytes.size(), value.encoded_len());
    platform::BinaryReader value_in(value_bytes);
    EXPECT_EQ(GeneratedEmbeddingValue::decode(value_in), value);
}

TEST(GeneratedEmbeddingMetadataTest, BinaryReaderRefusesBadNumbersAndTags) {
    const Bytes good = encode(GeneratedEmbeddingMetadata{});
    const std::size_t status_at = 32 + 32;
    const std::size_t presence_at = status_at + 4;
    const std::size_t normalization_at = 217 - 8 - 4;
    struct Case {
        std::size_t offset;
        uint8_t byte;
        std::string message;
    };
    const std::vector<Case> cases = {
        {status_at, 3, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {presence_at, 2, "tag for enum is not valid, found 2"},
        {normalization_at, 2, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        bad[c.offset] = c.byte;
        platform::BinaryReader in(bad);
        auto read = GeneratedEmbeddingMetadata::decode(in);
        ASSERT_FALSE(read) << c.message;
        EXPECT_EQ(read.error().message, c.message);
    }

    GeneratedEmbeddingMetadata with_category;
    with_category.last_error_category = ErrorCategory::NotLeader;
    Bytes bad_category = encode(with_category);
    bad_category[presence_at + 1] = 20;
    platform::BinaryReader in(bad_category);
    EXPECT_EQ(GeneratedEmbeddingMetadata::decode(in).error().message,
              "invalid value: integer `20`, expected variant index 0 <= i < 20");

    GeneratedEmbeddingMetadata bad_text;
    bad_text.model_id = "\x80";
    const Bytes invalid_utf8 = encode(bad_text);
    platform::BinaryReader utf8_in(invalid_utf8);
    EXPECT_EQ(GeneratedEmbeddingMetadata::decode(utf8_in).error().kind,
              platform::CodecErrorKind::InvalidUtf8);
}

TEST(GeneratedEmbeddingMetadataTest, BinaryInputCutAnywhereFails) {
    const Bytes bytes = encode(GeneratedEmbeddingValue{{1.0f}, sample_metadata()});
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        platform::BinaryReader in(std::span(bytes.data(), cut));
        auto read = GeneratedEmbeddingValue::decode(in);
        ASSERT_FALSE(read) << cut;
        EXPECT_EQ(read.error().kind, platform::CodecErrorKind::UnexpectedEnd);
    }
    const Bytes huge = {0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4};  // 2^40 components
    platform::BinaryReader in(huge);
    EXPECT_EQ(GeneratedEmbeddingValue::decode(in).error().kind,
              platform::CodecErrorKind::UnexpectedEnd);
}

TEST(GeneratedEmbeddingMetadataTest, JsonRoundTripsThroughTextAndTree) {
    GeneratedEmbeddingMetadata no_category = sample_metadata();
    no_category.last_error_category.reset();
    for (const GeneratedEmbeddingMetadata& m : {sample_metadata(), no_category}) {
        const std::string text = compact(m);
        EXPECT_EQ(text.rfind("{\"provider_id\":", 0), 0u);
        EXPECT_EQ(text.find(' '), std::string::npos);
        const json::JsonValue from_text = parsed(text);
        EXPECT_EQ(read_generated_embedding_metadata(from_text), m);

        std::string pretty;
        json::JsonWriter writer(pretty, "  ");
        write_json(writer, m);
        EXPECT_NE(pretty.find("\n    1,\n    2,\n"), std::string::npos);  // one digest byte per line
        const json::JsonValue from_pretty = parsed(pretty);
        EXPECT_EQ(read_generated_embedding_metadata(from_pretty), m);

        const json::JsonValue tree = to_json_value(m);
        EXPECT_EQ(json::to_json_string(tree), text);
        EXPECT_EQ(read_generated_embedding_metadata(tree), m);
    }
    EXPECT_NE(compact(no_category).find("\"last_error_category\":null"), std::string::npos);
    EXPECT_NE(compact(sample_metadata()).find("\"last_error_category\":\"Cancelled\""),
              std::string::npos);
}

TEST(GeneratedEmbeddingMetadataTest, JsonReaderAcceptsAlternativeForms) {
    json::JsonValue without_category = to_json_value(sample_metadata());
    json::JsonObject trimmed;
    for (const auto& member : *without_category.as_object()) {
        if (member.key != "last_error_category") trimmed.insert(member.key, member.value);
    }
    const json::JsonValue trimmed_tree(std::move(trimmed));
    auto read = read_generated_embedding_metadata(trimmed_tree);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->last_error_category.has_value());

    const json::JsonValue object_status = metadata_tree_with("status", parsed("{\"pending\":null}"));
    EXPECT_EQ(read_generated_embedding_metadata(object_status)->status,
              EmbeddingGenerationStatus::Pending);

    // The identity with its keys in reverse order and one unknown key.
    const json::JsonValue identity = to_json_value(sample_metadata().semantic_identity);
    json::JsonObject reversed;
    reversed.insert("extra", json::JsonArray{});
    const auto& members = identity.as_object()->members();
    for (auto it = members.rbegin(); it != members.rend(); ++it) reversed.insert(it->key, it->value);
    const json::JsonValue reversed_tree(std::move(reversed));
    EXPECT_EQ(read_embedding_provider_ref(reversed_tree),
              sample_metadata().semantic_identity);

    // The positional form of the whole value, with a null category.
    GeneratedEmbeddingValue expected{{1.0f, 2.5f}, sample_metadata()};
    expected.metadata.last_error_category.reset();
    json::JsonArray positional;
    const json::JsonValue expected_tree = to_json_value(expected.metadata);
    for (const auto& member : *expected_tree.as_object()) {
        positional.push_back(member.value);
    }
    json::JsonValue value_array =
        json::JsonArray{parsed("[1, 2.5]"), json::JsonValue(std::move(positional))};
    EXPECT_EQ(read_generated_embedding_value(value_array), expected);

    const json::JsonValue widened = to_json_value(GeneratedEmbeddingValue{{0.1f}, sample_metadata()});
    EXPECT_EQ(json::to_json_string(*widened.as_object()->find("vector")), "[0.10000000149011612]");
    EXPECT_EQ(read_generated_embedding_value(widened)->vector, std::vector<float>{0.1f});
}

TEST(GeneratedEmbeddingMetadataTest, JsonReaderErrors) {
    const json::JsonValue sample_tree = to_json_value(sample_metadata());
    const json::JsonValue identity_tree = to_json_value(sample_metadata().semantic_identity);
    json::JsonArray nine;
    for (const auto& member : *sample_tree.as_object()) {
        if (nine.size() < 9) nine.push_back(member.value);
    }
    json::JsonArray identity_items;
    for (const auto& member : *identity_tree.as_object()) {
        identity_items.push_back(member.value);
    }
    json::JsonArray identity_eight(identity_items.begin(), identity_items.end() - 1);
    json::JsonArray identity_ten = identity_items;
    identity_ten.push_back(json::JsonValue(1));
    json::JsonValue identity_missing_two = to_json_value(sample_metadata().semantic_identity);
    json::JsonObject pruned;
    for (const auto& m : *identity_missing_two.as_object()) {
        if (m.key != "provider_version" && m.key != "dimension") pruned.insert(m.key, m.value);
    }

    struct Case {
        json::JsonValue tree;
        std::string message;
    };
    const std::vector<Case> cases = {
        {json::JsonValue(nine),
         "invalid length 9, expected struct GeneratedEmbeddingMetadata with 10 elements"},
        {json::JsonValue("x"), "invalid type: string \"x\", expected struct GeneratedEmbeddingMetadata"},
        {metadata_tree_with("semantic_identity", identity_eight),
         "invalid length 8, expected struct EmbeddingProviderRef with 9 elements"},
        {metadata_tree_with("semantic_identity", identity_ten),
         "invalid length 10, expected fewer elements in array"},
        {metadata_tree_with("semantic_identity", json::JsonValue(pruned)),
         "missing field `provider_version`"},
        {metadata_tree_with("semantic_identity", 5),
         "invalid type: integer `5`, expected struct EmbeddingProviderRef"},
        {metadata_tree_with("source_fingerprint", zeros(31)),
         "invalid length 31, expected an array of length 32"},
        {metadata_tree_with("source_fingerprint", zeros(33)),
         "invalid length 33, expected fewer elements in array"},
        {metadata_tree_with("source_fingerprint", "ab"),
         "invalid type: string \"ab\", expected an array of length 32"},
        {metadata_tree_with("normalization", "L2", true),
         "unknown variant `L2`, expected `none` or `l2`"},
        {metadata_tree_with("normalization", parsed("{\"l2\":1}"), true),
         "invalid type: integer `1`, expected unit"},
        {metadata_tree_with("normalization", parsed("{}"), true),
         "invalid value: map, expected map with a single key"},
        {metadata_tree_with("status", "done"),
         "unknown variant `done`, expected one of `ready`, `pending`, `failed`"},
        {metadata_tree_with("dimension", parsed("4294967296"), true),
         "invalid value: integer `4294967296`, expected u32"},
        {metadata_tree_with("dimension", -1, true), "invalid value: integer `-1`, expected u32"},
        {metadata_tree_with("dimension", 3.0, true),
         "invalid type: floating point `3.0`, expected u32"},
        {metadata_tree_with("last_error_category", "cancelled"),
         "unknown variant `cancelled`, expected one of `NotLeader`, `LeaderUnknown`, "
         "`StaleMetadata`, `ReplicaUnavailable`, `QuorumUnavailable`, `TransactionConflict`, "
         "`TransactionAborted`, `SerializationFailure`, `Deadlock`, `DeadlineExceeded`, "
         "`Cancelled`, `CommitOutcomeUnknown`, `CommitTooLate`, `TabletMoved`, "
         "`TabletSplitting`, `SchemaVersionMismatch`, `ClusterVersionMismatch`, "
         "`ResourceExhausted`, `Unauthenticated`, `PermissionDenied`"},
    };
    for (const auto& c : cases) {
        auto read = read_generated_embedding_metadata(c.tree);
        ASSERT_FALSE(read) << c.message;
        EXPECT_EQ(read.error().message, c.message);
    }

    json::JsonArray digest_items(32, json::JsonValue(0));
    digest_items.back() = json::JsonValue(256);
    const json::JsonValue bad_digest = metadata_tree_with("source_fingerprint", digest_items);
    auto digest = read_generated_embedding_metadata(bad_digest);
    EXPECT_EQ(digest.error().message, "invalid value: integer `256`, expected u8");

    const json::JsonValue null_component = parsed(
        "{\"vector\":[1,null],\"metadata\":" + compact(sample_metadata()) + "}");
    EXPECT_EQ(read_generated_embedding_value(null_component).error().message,
              "invalid type: null, expected f32");
}

}  // namespace
}  // namespace rerazuder::core
