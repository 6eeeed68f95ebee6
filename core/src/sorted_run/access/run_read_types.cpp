/*
 * Turns a stored 16-byte cell into a commit timestamp, and gives no timestamp for an absent cell,
 * another value kind or another length.
 */
#include "core/src/sorted_run/access/run_read_types.h"

namespace rerazuder::core {
namespace {

uint64_t le(std::span<const uint8_t> bytes, std::size_t at, std::size_t width) {
    uint64_t v = 0;
    // The highest byte goes in first, so the lowest offset ends up least significant: bytes 34 12
    // (hex) read as 0x1234.
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | bytes[at + i];
    return v;
}

}  // namespace

std::optional<types::HlcTimestamp> hlc_from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != 16) return std::nullopt;
    return types::HlcTimestamp{le(bytes, 0, 8), static_cast<uint32_t>(le(bytes, 8, 4)),
                               static_cast<uint32_t>(le(bytes, 12, 4))};
}

std::optional<types::HlcTimestamp> hlc_from_value(const Value& value) {
    if (value.kind() != ValueKind::Bytes) return std::nullopt;
    return hlc_from_bytes(value.as_bytes());
}

std::optional<types::HlcTimestamp> hlc_from_cell(const std::optional<Value>& cell) {
    return cell ? hlc_from_value(*cell) : std::nullopt;
}

}  // namespace rerazuder::core
