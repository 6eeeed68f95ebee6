#pragma once

// The semantic identity of embedding vectors: the provider, model, model
// files, tokenizer and preprocessing that produced them, with their length and
// normalization. Vectors are comparable only under equal identities.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/record_forms.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::core {

using Sha256Digest = std::array<uint8_t, 32>;

enum class EmbeddingNormalization : uint8_t {
    None,
    L2,
};

// "none", "l2".
std::string_view embedding_normalization_name(EmbeddingNormalization normalization);
// "None", "L2": its debug text.
std::string embedding_normalization_debug(const EmbeddingNormalization& normalization);
// A string naming the normalization, or {"name": null}; buffered content
// also takes {"name": {}} and the number 0 or 1.
platform::json::ReadResult<EmbeddingNormalization> read_embedding_normalization(
    platform::json::Node node);

// A digest: an array of exactly 32 integers 0 to 255. Read straight from
// text, a 33rd element is "trailing characters", as the text reader meets it;
// a tree or set-aside content counts every element instead.
platform::json::ReadResult<Sha256Digest> read_sha256_digest(platform::json::Node node);

// How a fingerprint shows in messages: its 32 bytes in lowercase hexadecimal
// without leading zeros or prefix, bracketed and separated by ", "
// ("[3, a1, ff, ...]"). The one display of fingerprints.
std::string fingerprint_display(const Sha256Digest& digest);

struct EmbeddingProviderRef {
    std::string provider_id;
    std::string provider_version;
    std::string model_id;
    std::string model_version;
    Sha256Digest model_artifact_sha256{};
    Sha256Digest tokenizer_sha256{};
    Sha256Digest preprocessing_sha256{};
    uint32_t dimension = 0;
    EmbeddingNormalization normalization = EmbeddingNormalization::None;

    bool operator==(const EmbeddingProviderRef&) const = default;

    // SHA-256 over the four texts, each followed by a zero byte, the three
    // digests, the dimension as four little-endian bytes and the
    // normalization byte (0 none, 1 l2): no length prefixes, so the texts'
    // zero separators keep "ab"+"c" apart from "a"+"bc".
    Sha256Digest fingerprint() const;

    // Binary record form: the nine fields in order, digests without length.
    void encode(platform::BinaryWriter& out) const;
    void encode(platform::BinarySizer& out) const;
    static platform::CodecResult<EmbeddingProviderRef> decode(platform::BinaryReader& in);
};

// Written as an object with the nine keys in field order; digests are arrays
// of 32 integers.
const MeasuredRecordForms<EmbeddingProviderRef>& record_forms(const EmbeddingProviderRef*);

// Every field required.
platform::json::ReadResult<EmbeddingProviderRef> read_embedding_provider_ref(platform::json::Node node);

}  // namespace rerazuder::core
