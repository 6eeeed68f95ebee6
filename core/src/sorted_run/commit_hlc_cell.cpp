#include "core/src/sorted_run/access/point_reads.h"

#include "platform/src/binary_codec.h"

namespace rerazuder::core {

std::optional<types::HlcTimestamp> hlc_from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != 16) return std::nullopt;
    return types::HlcTimestamp{platform::load_le<uint64_t>(bytes, 0), platform::load_le<uint32_t>(bytes, 8),
                               platform::load_le<uint32_t>(bytes, 12)};
}

std::optional<types::HlcTimestamp> hlc_from_value(const Value& value) {
    if (value.kind() != ValueKind::Bytes) return std::nullopt;
    return hlc_from_bytes(value.as_bytes());
}

std::optional<types::HlcTimestamp> hlc_from_cell(const std::optional<Value>& cell) {
    return cell ? hlc_from_value(*cell) : std::nullopt;
}

}  // namespace rerazuder::core
