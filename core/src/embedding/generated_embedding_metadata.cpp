#include "core/src/embedding/generated_embedding_metadata.h"

#include "core/src/embedding/digest_json.h"
#include "core/src/schema/json_read_context.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr std::string_view kStatusNames[] = {"ready", "pending", "failed"};

template <class Sink>
void encode_into(const GeneratedEmbeddingMetadata& m, Sink& out) {
    out.put_string(m.provider_id);
    out.put_string(m.model_id);
    out.put_string(m.model_version);
    out.put_string(m.preprocessing_version);
    out.put_raw(m.source_fingerprint);
    out.put_variant(static_cast<uint32_t>(m.status));
    out.put_option_marker(m.last_error_category.has_value());
    if (m.last_error_category) out.put_variant(static_cast<uint32_t>(*m.last_error_category));
    out.put_u32(m.attempt_count);
    m.semantic_identity.encode(out);
    out.put_u64(m.provider_registry_generation);
}

}  // namespace

std::string_view embedding_generation_status_name(EmbeddingGenerationStatus status) {
    return kStatusNames[static_cast<std::size_t>(status)];
}

json::ReadResult<EmbeddingGenerationStatus> read_embedding_generation_status(json::Node node) {
    return schema_json::read_unit(node, kStatusNames).map([](std::size_t index) {
        return static_cast<EmbeddingGenerationStatus>(index);
    });
}

void GeneratedEmbeddingMetadata::encode(platform::BinaryWriter& out) const {
    encode_into(*this, out);
}
void GeneratedEmbeddingMetadata::encode(platform::BinarySizer& out) const {
    encode_into(*this, out);
}

std::size_t GeneratedEmbeddingMetadata::encoded_len() const {
    platform::BinarySizer sizer;
    encode_into(*this, sizer);
    return sizer.size();
}

platform::CodecResult<GeneratedEmbeddingMetadata> GeneratedEmbeddingMetadata::decode(
    platform::BinaryReader& in) {
    GeneratedEmbeddingMetadata m;
    for (std::string* text :
         {&m.provider_id, &m.model_id, &m.model_version, &m.preprocessing_version}) {
        auto value = in.string();
        if (!value) return tl::make_unexpected(std::move(value.error()));
        *text = std::move(*value);
    }
    auto fingerprint = in.array<32>();
    if (!fingerprint) return tl::make_unexpected(std::move(fingerprint.error()));
    m.source_fingerprint = *fingerprint;
    auto status = in.variant(3);
    if (!status) return tl::make_unexpected(std::move(status.error()));
    m.status = static_cast<EmbeddingGenerationStatus>(*status);
    auto category = platform::read_option<ErrorCategory>(in, decode_error_category);
    if (!category) return tl::make_unexpected(std::move(category.error()));
    m.last_error_category = *category;
    auto attempts = in.u32();
    if (!attempts) return tl::make_unexpected(std::move(attempts.error()));
    m.attempt_count = *attempts;
    auto identity = EmbeddingProviderRef::decode(in);
    if (!identity) return tl::make_unexpected(std::move(identity.error()));
    m.semantic_identity = std::move(*identity);
    auto generation = in.u64();
    if (!generation) return tl::make_unexpected(std::move(generation.error()));
    m.provider_registry_generation = *generation;
    return m;
}

void GeneratedEmbeddingMetadata::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("provider_id");
    out.string(provider_id);
    out.key("model_id");
    out.string(model_id);
    out.key("model_version");
    out.string(model_version);
    out.key("preprocessing_version");
    out.string(preprocessing_version);
    out.key("source_fingerprint");
    write_digest_json(source_fingerprint, out);
    out.key("status");
    out.string(embedding_generation_status_name(status));
    out.key("last_error_category");
    if (last_error_category) {
        write_error_category_json(*last_error_category, out);
    } else {
        out.null();
    }
    out.key("attempt_count");
    out.number(attempt_count);
    out.key("semantic_identity");
    semantic_identity.write_json(out);
    out.key("provider_registry_generation");
    out.number(provider_registry_generation);
    out.end_object();
}

json::JsonValue GeneratedEmbeddingMetadata::to_json_value() const {
    json::JsonObject object;
    object.reserve(10);
    object.insert("provider_id", provider_id);
    object.insert("model_id", model_id);
    object.insert("model_version", model_version);
    object.insert("preprocessing_version", preprocessing_version);
    object.insert("source_fingerprint", digest_to_json_value(source_fingerprint));
    object.insert("status", embedding_generation_status_name(status));
    object.insert("last_error_category", last_error_category
                                             ? error_category_to_json_value(*last_error_category)
                                             : json::JsonValue());
    object.insert("attempt_count", attempt_count);
    object.insert("semantic_identity", semantic_identity.to_json_value());
    object.insert("provider_registry_generation", provider_registry_generation);
    return object;
}

json::ReadResult<GeneratedEmbeddingMetadata> GeneratedEmbeddingMetadata::from_json(
    json::Node node) {
    GeneratedEmbeddingMetadata m;
    auto status = schema_json::read_fields(
        node, {"struct GeneratedEmbeddingMetadata"},
        {json::required("provider_id", m.provider_id),
         json::required("model_id", m.model_id),
         json::required("model_version", m.model_version),
         json::required("preprocessing_version", m.preprocessing_version),
         json::required("source_fingerprint", m.source_fingerprint),
         json::required("status", m.status, &read_embedding_generation_status),
         json::optional("last_error_category", m.last_error_category,
                        &deserialize_error_category),
         json::required("attempt_count", m.attempt_count),
         json::required("semantic_identity", m.semantic_identity,
                        &EmbeddingProviderRef::from_json),
         json::required("provider_registry_generation", m.provider_registry_generation)});
    if (!status) return json::Failure(std::move(status.error()));
    return m;
}

namespace {

template <class Sink>
void encode_value_into(const GeneratedEmbeddingValue& v, Sink& out) {
    out.put_len(v.vector.size());
    for (float component : v.vector) out.put_f32(component);
    v.metadata.encode(out);
}

}  // namespace

void GeneratedEmbeddingValue::encode(platform::BinaryWriter& out) const {
    encode_value_into(*this, out);
}
void GeneratedEmbeddingValue::encode(platform::BinarySizer& out) const {
    encode_value_into(*this, out);
}

std::size_t GeneratedEmbeddingValue::encoded_len() const {
    return 8 + 4 * vector.size() + metadata.encoded_len();
}

platform::CodecResult<GeneratedEmbeddingValue> GeneratedEmbeddingValue::decode(
    platform::BinaryReader& in) {
    auto vector = platform::read_list<float>(in, [](platform::BinaryReader& r) { return r.f32(); });
    if (!vector) return tl::make_unexpected(std::move(vector.error()));
    auto metadata = GeneratedEmbeddingMetadata::decode(in);
    if (!metadata) return tl::make_unexpected(std::move(metadata.error()));
    return GeneratedEmbeddingValue{std::move(*vector), std::move(*metadata)};
}

void GeneratedEmbeddingValue::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("vector");
    out.begin_array();
    for (float component : vector) out.float32(component);
    out.end_array();
    out.key("metadata");
    metadata.write_json(out);
    out.end_object();
}

json::JsonValue GeneratedEmbeddingValue::to_json_value() const {
    json::JsonArray components;
    components.reserve(vector.size());
    for (float component : vector) components.emplace_back(static_cast<double>(component));
    json::JsonObject object;
    object.reserve(2);
    object.insert("vector", std::move(components));
    object.insert("metadata", metadata.to_json_value());
    return object;
}

json::ReadResult<GeneratedEmbeddingValue> GeneratedEmbeddingValue::from_json(json::Node node) {
    GeneratedEmbeddingValue v;
    auto status = schema_json::read_fields(
        node, {"struct GeneratedEmbeddingValue"},
        {json::required("vector", v.vector),
         json::required("metadata", v.metadata, &GeneratedEmbeddingMetadata::from_json)});
    if (!status) return json::Failure(std::move(status.error()));
    return v;
}

}  // namespace rerazuder::core
