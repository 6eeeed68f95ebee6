#include "core/src/embedding_provider_ref.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/debug_text.h"
#include "core/src/json_read_context.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr std::string_view kNormalizationNames[] = {"none", "l2"};
constexpr std::array<std::string_view, 2> kNormalizationDebug = {"None", "L2"};

template <class Sink>
void encode_into(const EmbeddingProviderRef& ref, Sink& out) {
    out.put_string(ref.provider_id);
    out.put_string(ref.provider_version);
    out.put_string(ref.model_id);
    out.put_string(ref.model_version);
    out.put_raw(ref.model_artifact_sha256);
    out.put_raw(ref.tokenizer_sha256);
    out.put_raw(ref.preprocessing_sha256);
    out.put_u32(ref.dimension);
    out.put_variant(static_cast<uint32_t>(ref.normalization));
}

}  // namespace

std::string_view embedding_normalization_name(EmbeddingNormalization normalization) {
    return kNormalizationNames[static_cast<std::size_t>(normalization)];
}

std::string embedding_normalization_debug(const EmbeddingNormalization& normalization) {
    return debug_text::name_of<EmbeddingNormalization, kNormalizationDebug>(normalization);
}

json::ReadResult<EmbeddingNormalization> read_embedding_normalization(json::Node node) {
    return schema_json::read_unit(node, kNormalizationNames).map([](std::size_t index) {
        return static_cast<EmbeddingNormalization>(index);
    });
}

json::ReadResult<Sha256Digest> read_sha256_digest(json::Node node) {
    if (!node.buffered()) {
        if (auto surplus = schema_json::refuse_surplus_in_text(node, std::tuple_size_v<Sha256Digest>); !surplus) {
            return json::Failure(std::move(surplus.error()));
        }
    }
    return json::read_plain<Sha256Digest>(node);
}

namespace {

using Ref = EmbeddingProviderRef;

void write_normalization(json::JsonWriter& out, const EmbeddingNormalization& normalization) {
    out.string(embedding_normalization_name(normalization));
}

constexpr auto kProviderRefForm = json::record_form<Ref>(
    {"struct EmbeddingProviderRef"}, &schema_json::read_fields, json::field("provider_id", &Ref::provider_id),
    json::field("provider_version", &Ref::provider_version), json::field("model_id", &Ref::model_id),
    json::field("model_version", &Ref::model_version),
    json::field("model_artifact_sha256", &Ref::model_artifact_sha256, &read_sha256_digest).shown_as(&fingerprint_display),
    json::field("tokenizer_sha256", &Ref::tokenizer_sha256, &read_sha256_digest).shown_as(&fingerprint_display),
    json::field("preprocessing_sha256", &Ref::preprocessing_sha256, &read_sha256_digest).shown_as(&fingerprint_display),
    json::field("dimension", &Ref::dimension),
    json::field("normalization", &Ref::normalization, &read_embedding_normalization, &write_normalization)
        .shown_as(&embedding_normalization_debug));

}  // namespace

const MeasuredRecordForms<Ref>& record_forms(const Ref*) { return debug_text::measured_forms<kProviderRefForm>(); }
json::ReadResult<Ref> read_embedding_provider_ref(json::Node node) { return kProviderRefForm.read(node); }

std::string fingerprint_display(const Sha256Digest& digest) {
    return fmt::format("[{:x}]", fmt::join(digest, ", "));
}

Sha256Digest EmbeddingProviderRef::fingerprint() const {
    platform::Sha256Hasher hasher;
    const uint8_t separator = 0;
    for (const std::string* text : {&provider_id, &provider_version, &model_id, &model_version}) {
        hasher.update(std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
        hasher.update(std::span(&separator, 1));
    }
    hasher.update(model_artifact_sha256);
    hasher.update(tokenizer_sha256);
    hasher.update(preprocessing_sha256);
    const std::array<uint8_t, 5> tail = {
        static_cast<uint8_t>(dimension), static_cast<uint8_t>(dimension >> 8), static_cast<uint8_t>(dimension >> 16),
        static_cast<uint8_t>(dimension >> 24), static_cast<uint8_t>(normalization == EmbeddingNormalization::L2)};
    hasher.update(tail);
    return hasher.finish();
}

void EmbeddingProviderRef::encode(platform::BinaryWriter& out) const { encode_into(*this, out); }
void EmbeddingProviderRef::encode(platform::BinarySizer& out) const { encode_into(*this, out); }

platform::CodecResult<EmbeddingProviderRef> EmbeddingProviderRef::decode(
    platform::BinaryReader& in) {
    EmbeddingProviderRef ref;
    TRY_READ_INTO(in, ref.provider_id);
    TRY_READ_INTO(in, ref.provider_version);
    TRY_READ_INTO(in, ref.model_id);
    TRY_READ_INTO(in, ref.model_version);
    TRY_READ_INTO(in, ref.model_artifact_sha256);
    TRY_READ_INTO(in, ref.tokenizer_sha256);
    TRY_READ_INTO(in, ref.preprocessing_sha256);
    TRY_READ_INTO(in, ref.dimension);
    TRY_READ(normalization, in.variant(2));
    ref.normalization = static_cast<EmbeddingNormalization>(normalization);
    return ref;
}

}  // namespace rerazuder::core
