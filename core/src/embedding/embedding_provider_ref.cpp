#include "core/src/embedding/embedding_provider_ref.h"

#include "core/src/embedding/digest_json.h"
#include "core/src/schema/json_read_context.h"
#include "platform/src/json/record_reader.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr std::string_view kNormalizationNames[] = {"none", "l2"};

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

json::ReadResult<EmbeddingNormalization> read_embedding_normalization(json::Node node) {
    return schema_json::read_unit(node, kNormalizationNames).map([](std::size_t index) {
        return static_cast<EmbeddingNormalization>(index);
    });
}

void EmbeddingProviderRef::write_json(json::JsonWriter& out) const {
    out.begin_object();
    out.key("provider_id");
    out.string(provider_id);
    out.key("provider_version");
    out.string(provider_version);
    out.key("model_id");
    out.string(model_id);
    out.key("model_version");
    out.string(model_version);
    out.key("model_artifact_sha256");
    write_digest_json(model_artifact_sha256, out);
    out.key("tokenizer_sha256");
    write_digest_json(tokenizer_sha256, out);
    out.key("preprocessing_sha256");
    write_digest_json(preprocessing_sha256, out);
    out.key("dimension");
    out.number(dimension);
    out.key("normalization");
    out.string(embedding_normalization_name(normalization));
    out.end_object();
}

json::JsonValue EmbeddingProviderRef::to_json_value() const {
    json::JsonObject object;
    object.reserve(9);
    object.insert("provider_id", provider_id);
    object.insert("provider_version", provider_version);
    object.insert("model_id", model_id);
    object.insert("model_version", model_version);
    object.insert("model_artifact_sha256", digest_to_json_value(model_artifact_sha256));
    object.insert("tokenizer_sha256", digest_to_json_value(tokenizer_sha256));
    object.insert("preprocessing_sha256", digest_to_json_value(preprocessing_sha256));
    object.insert("dimension", dimension);
    object.insert("normalization", embedding_normalization_name(normalization));
    return object;
}

json::ReadResult<EmbeddingProviderRef> EmbeddingProviderRef::from_json(json::Node node) {
    EmbeddingProviderRef ref;
    auto status = schema_json::read_fields(
        node, {"struct EmbeddingProviderRef"},
        {json::required("provider_id", ref.provider_id),
         json::required("provider_version", ref.provider_version),
         json::required("model_id", ref.model_id),
         json::required("model_version", ref.model_version),
         json::required("model_artifact_sha256", ref.model_artifact_sha256),
         json::required("tokenizer_sha256", ref.tokenizer_sha256),
         json::required("preprocessing_sha256", ref.preprocessing_sha256),
         json::required("dimension", ref.dimension),
         json::required("normalization", ref.normalization, &read_embedding_normalization)});
    if (!status) return json::Failure(std::move(status.error()));
    return ref;
}

void EmbeddingProviderRef::encode(platform::BinaryWriter& out) const { encode_into(*this, out); }
void EmbeddingProviderRef::encode(platform::BinarySizer& out) const { encode_into(*this, out); }

platform::CodecResult<EmbeddingProviderRef> EmbeddingProviderRef::decode(
    platform::BinaryReader& in) {
    EmbeddingProviderRef ref;
    for (std::string* text : {&ref.provider_id, &ref.provider_version, &ref.model_id,
                              &ref.model_version}) {
        auto value = in.string();
        if (!value) return tl::make_unexpected(std::move(value.error()));
        *text = std::move(*value);
    }
    for (Sha256Digest* digest :
         {&ref.model_artifact_sha256, &ref.tokenizer_sha256, &ref.preprocessing_sha256}) {
        auto value = in.array<32>();
        if (!value) return tl::make_unexpected(std::move(value.error()));
        *digest = *value;
    }
    auto dimension = in.u32();
    if (!dimension) return tl::make_unexpected(std::move(dimension.error()));
    ref.dimension = *dimension;
    auto normalization = in.variant(2);
    if (!normalization) return tl::make_unexpected(std::move(normalization.error()));
    ref.normalization = static_cast<EmbeddingNormalization>(*normalization);
    return ref;
}

}  // namespace rerazuder::core
