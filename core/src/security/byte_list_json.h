#pragma once

// Byte strings of the security records in JSON: an array of integers 0..255
// in byte order, never hex or Base64 text.

#include <cstdint>
#include <span>

#include "platform/src/json/json_value.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::core {

inline void write_byte_list_json(std::span<const uint8_t> bytes, platform::json::JsonWriter& out) {
    out.begin_array();
    for (uint8_t byte : bytes) out.number(byte);
    out.end_array();
}

inline platform::json::JsonValue byte_list_json_value(std::span<const uint8_t> bytes) {
    platform::json::JsonArray list;
    list.reserve(bytes.size());
    for (uint8_t byte : bytes) list.emplace_back(byte);
    return list;
}

}  // namespace rerazuder::core
