#include "core/src/embedding/embedding_metadata_list.h"

#include <fmt/format.h>

#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

// The presence byte and every fixed-width field of a record: eight string
// lengths, the fingerprint, status, category marker, attempt count, the
// identity's three digests, dimension and normalization, and the generation.
constexpr std::size_t kPresentFixedBytes = 1 + 8 * 8 + 32 + 4 + 1 + 4 + 3 * 32 + 4 + 4 + 8;

}  // namespace

std::size_t embedding_metadata_list_size(EmbeddingMetadataList list) {
    std::size_t size = 8;
    for (const GeneratedEmbeddingMetadata* m : list) {
        if (m == nullptr) {
            size += 1;
            continue;
        }
        const EmbeddingProviderRef& identity = m->semantic_identity;
        size += kPresentFixedBytes + m->provider_id.size() + m->model_id.size() +
                m->model_version.size() + m->preprocessing_version.size() +
                identity.provider_id.size() + identity.provider_version.size() +
                identity.model_id.size() + identity.model_version.size();
        if (m->last_error_category) size += 4;
    }
    return size;
}

void write_embedding_metadata_list(EmbeddingMetadataList list, platform::BinaryWriter& out) {
    out.put_len(list.size());
    for (const GeneratedEmbeddingMetadata* m : list) {
        out.put_option_marker(m != nullptr);
        if (m != nullptr) m->encode(out);
    }
}

std::vector<uint8_t> encode_embedding_metadata_list(EmbeddingMetadataList list) {
    const std::size_t size = embedding_metadata_list_size(list);
    platform::BinaryWriter out(size);
    write_embedding_metadata_list(list, out);
    if (out.size() != size) {
        platform::invariant_failed(fmt::format(
            "embedding metadata list sized {} bytes but encoded {}", size, out.size()));
    }
    return out.take();
}

platform::CodecResult<std::vector<std::optional<GeneratedEmbeddingMetadata>>>
decode_embedding_metadata_list(platform::BinaryReader& in) {
    return platform::read_list<std::optional<GeneratedEmbeddingMetadata>>(
        in, [](platform::BinaryReader& r) {
            return platform::read_option<GeneratedEmbeddingMetadata>(
                r, [](platform::BinaryReader& rr) { return GeneratedEmbeddingMetadata::decode(rr); });
        });
}

}  // namespace rerazuder::core
