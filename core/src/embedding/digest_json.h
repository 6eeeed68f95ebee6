#pragma once

// 32-byte digests in JSON: an array of 32 integers 0..255, never hex text.

#include "core/src/embedding/embedding_provider_ref.h"
#include "platform/src/json/json_value.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::core {

inline void write_digest_json(const Sha256Digest& digest, platform::json::JsonWriter& out) {
    out.begin_array();
    for (uint8_t byte : digest) out.number(byte);
    out.end_array();
}

inline platform::json::JsonValue digest_to_json_value(const Sha256Digest& digest) {
    platform::json::JsonArray bytes;
    bytes.reserve(digest.size());
    for (uint8_t byte : digest) bytes.emplace_back(byte);
    return bytes;
}

}  // namespace rerazuder::core
