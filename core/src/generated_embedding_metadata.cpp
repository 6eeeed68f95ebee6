#include "core/src/generated_embedding_metadata.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/debug_text.h"
#include "core/src/json_read_context.h"
#include "platform/include/json.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr std::string_view kStatusNames[] = {"ready", "pending", "failed"};
constexpr std::array<std::string_view, 3> kStatusDebug = {"Ready", "Pending", "Failed"};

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

// "ready", "pending", "failed".
std::string_view embedding_generation_status_name(EmbeddingGenerationStatus status) {
    return kStatusNames[static_cast<std::size_t>(status)];
}

}  // namespace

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
    TRY_READ_INTO(in, m.provider_id);
    TRY_READ_INTO(in, m.model_id);
    TRY_READ_INTO(in, m.model_version);
    TRY_READ_INTO(in, m.preprocessing_version);
    TRY_READ_INTO(in, m.source_fingerprint);
    TRY_READ(status, in.variant(3));
    m.status = static_cast<EmbeddingGenerationStatus>(status);
    TRY_READ_INTO(in, m.last_error_category, &decode_error_category);
    TRY_READ_INTO(in, m.attempt_count);
    TRY_READ_INTO(in, m.semantic_identity, &EmbeddingProviderRef::decode);
    TRY_READ_INTO(in, m.provider_registry_generation);
    return m;
}

namespace {

using Metadata = GeneratedEmbeddingMetadata;

void write_status(json::JsonWriter& out, const EmbeddingGenerationStatus& status) {
    out.string(embedding_generation_status_name(status));
}

void write_category(json::JsonWriter& out, const std::optional<ErrorCategory>& category) {
    if (category) {
        write_error_category_json(*category, out);
    } else {
        out.null();
    }
}

std::string category_debug(const std::optional<ErrorCategory>& category) {
    return debug_text::optional(category, [](ErrorCategory c) { return std::string(error_category_name(c)); });
}

std::string vector_debug(const std::vector<float>& vector) { return fmt::format("[{}]", fmt::join(vector, ", ")); }

constexpr auto kMetadataForm = json::record_form<Metadata>(
    {"struct GeneratedEmbeddingMetadata"}, &schema_json::read_fields, json::field("provider_id", &Metadata::provider_id),
    json::field("model_id", &Metadata::model_id), json::field("model_version", &Metadata::model_version),
    json::field("preprocessing_version", &Metadata::preprocessing_version),
    json::field("source_fingerprint", &Metadata::source_fingerprint, &read_sha256_digest).shown_as(&fingerprint_display),
    json::field("status", &Metadata::status, &read_embedding_generation_status, &write_status)
        .shown_as(&debug_text::name_of<EmbeddingGenerationStatus, kStatusDebug>),
    json::field("last_error_category", &Metadata::last_error_category, json::optional_of(&deserialize_error_category),
                &write_category)
        .or_none()
        .shown_as(&category_debug),
    json::field("attempt_count", &Metadata::attempt_count),
    json::field("semantic_identity", &Metadata::semantic_identity, &read_embedding_provider_ref),
    json::field("provider_registry_generation", &Metadata::provider_registry_generation));

constexpr auto kValueForm = json::record_form<GeneratedEmbeddingValue>(
    {"struct GeneratedEmbeddingValue"}, &schema_json::read_fields,
    json::field("vector", &GeneratedEmbeddingValue::vector).shown_as(&vector_debug),
    json::field("metadata", &GeneratedEmbeddingValue::metadata, &read_generated_embedding_metadata));

}  // namespace

const MeasuredRecordForms<Metadata>& record_forms(const Metadata*) { return debug_text::measured_forms<kMetadataForm>(); }
json::ReadResult<Metadata> read_generated_embedding_metadata(json::Node node) { return kMetadataForm.read(node); }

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
    TRY_READ(vector, platform::read_list<float>(in, [](platform::BinaryReader& r) { return r.f32(); }));
    TRY_READ(metadata, GeneratedEmbeddingMetadata::decode(in));
    return GeneratedEmbeddingValue{std::move(vector), std::move(metadata)};
}

const MeasuredRecordForms<GeneratedEmbeddingValue>& record_forms(const GeneratedEmbeddingValue*) {
    return debug_text::measured_forms<kValueForm>();
}
json::ReadResult<GeneratedEmbeddingValue> read_generated_embedding_value(json::Node node) {
    return kValueForm.read(node);
}

}  // namespace rerazuder::core
