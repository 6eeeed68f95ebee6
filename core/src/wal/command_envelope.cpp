#include "core/src/wal/command_envelope.h"

#include <cstring>

#include <fmt/format.h>

#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

using platform::load_le;

std::string CommandEnvelopeError::message() const {
    switch (kind_) {
        case Kind::UnsupportedVersion:
            return fmt::format("unsupported command-envelope format version {} (supported {}..={})", f_.count,
                               kCommandEnvelopeVersion, kCommandEnvelopeVersion);
        case Kind::ChecksumMismatch:
            return "command-envelope checksum mismatch";
        case Kind::Truncated:
            return fmt::format("command envelope truncated: expected at least {} bytes, got {}", f_.count, f_.got);
        case Kind::TrailingBytes:
            return fmt::format("command envelope has {} trailing bytes", f_.count);
        case Kind::PayloadTooLarge:
            return fmt::format("command payload too large: {} bytes", f_.count);
    }
    return {};
}

namespace {

std::array<uint8_t, 32> command_envelope_checksum(uint32_t format_version, uint32_t command_kind,
                                                  std::span<const uint8_t> payload) {
    platform::BinaryWriter header(16);
    header.put_u32(format_version);
    header.put_u32(command_kind);
    header.put_u64(payload.size());
    platform::Sha256Hasher hasher;
    hasher.update(header.bytes());
    hasher.update(payload);
    return hasher.finish();
}

}  // namespace

CommandEnvelope make_command_envelope(std::array<uint8_t, 16> command_id, uint32_t command_kind,
                                      std::vector<uint8_t> payload) {
    CommandEnvelope e;
    e.command_id = command_id;
    e.command_kind = command_kind;
    e.payload = std::move(payload);
    e.checksum = command_envelope_checksum(e.format_version, e.command_kind, e.payload);
    return e;
}

tl::expected<void, CommandEnvelopeError> verify_command_envelope(const CommandEnvelope& e) {
    if (e.format_version != kCommandEnvelopeVersion) {
        return tl::make_unexpected(CommandEnvelopeError::unsupported_version(e.format_version));
    }
    if (e.payload.size() > kCommandPayloadLimit) {
        return tl::make_unexpected(CommandEnvelopeError::payload_too_large(e.payload.size()));
    }
    if (command_envelope_checksum(e.format_version, e.command_kind, e.payload) != e.checksum) {
        return tl::make_unexpected(CommandEnvelopeError::checksum_mismatch());
    }
    return {};
}

std::vector<uint8_t> encode_command_envelope(const CommandEnvelope& e) {
    platform::BinaryWriter out(kCommandEnvelopeOverhead + e.payload.size());
    out.put_u32(e.format_version);
    out.put_raw(e.command_id);
    out.put_u32(e.command_kind);
    out.put_u32(static_cast<uint32_t>(e.payload.size()));
    out.put_raw(e.payload);
    out.put_raw(e.checksum);
    return out.take();
}

tl::expected<CommandEnvelope, CommandEnvelopeError> decode_command_envelope(std::span<const uint8_t> bytes) {
    const uint64_t length = bytes.size();
    if (length < kCommandEnvelopeOverhead) {
        return tl::make_unexpected(CommandEnvelopeError::truncated(kCommandEnvelopeOverhead, length));
    }
    const uint64_t n = load_le<uint32_t>(bytes, 24);
    if (n > kCommandPayloadLimit) return tl::make_unexpected(CommandEnvelopeError::payload_too_large(n));
    if (length < kCommandEnvelopeOverhead + n) {
        return tl::make_unexpected(CommandEnvelopeError::truncated(kCommandEnvelopeOverhead + n, length));
    }
    if (length > kCommandEnvelopeOverhead + n) {
        return tl::make_unexpected(CommandEnvelopeError::trailing_bytes(length - (kCommandEnvelopeOverhead + n)));
    }
    CommandEnvelope e;
    e.format_version = load_le<uint32_t>(bytes, 0);
    if (e.format_version != kCommandEnvelopeVersion) {
        return tl::make_unexpected(CommandEnvelopeError::unsupported_version(e.format_version));
    }
    std::memcpy(e.command_id.data(), bytes.data() + 4, 16);
    e.command_kind = load_le<uint32_t>(bytes, 20);
    e.payload.assign(bytes.begin() + 28, bytes.begin() + 28 + static_cast<std::ptrdiff_t>(n));
    std::memcpy(e.checksum.data(), bytes.data() + 28 + n, 32);
    if (command_envelope_checksum(e.format_version, e.command_kind, e.payload) != e.checksum) {
        return tl::make_unexpected(CommandEnvelopeError::checksum_mismatch());
    }
    return e;
}

}  // namespace rerazuder::core
