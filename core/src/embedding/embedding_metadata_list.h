#pragma once

// The generation metadata of a page of a generated-embedding column: one
// optional record per row, in the compact binary record encoding (a u64
// count, then per row the byte 0, or the byte 1 and the record).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/generated_embedding_metadata.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// One entry per row: the row's metadata, or nullptr when it has none.
using EmbeddingMetadataList = std::span<const GeneratedEmbeddingMetadata* const>;

// The exact encoded size: 8, then per row 1 when absent, or 218 plus the
// bytes of its eight strings, plus 4 when it has an error category.
std::size_t embedding_metadata_list_size(EmbeddingMetadataList list);

void write_embedding_metadata_list(EmbeddingMetadataList list, platform::BinaryWriter& out);

// A buffer of exactly embedding_metadata_list_size bytes.
std::vector<uint8_t> encode_embedding_metadata_list(EmbeddingMetadataList list);

platform::CodecResult<std::vector<std::optional<GeneratedEmbeddingMetadata>>>
decode_embedding_metadata_list(platform::BinaryReader& in);

}  // namespace rerazuder::core
