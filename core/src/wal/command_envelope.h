#pragma once

// The self-checking byte form of a commit-log command: version, id, kind,
// payload length, payload, then a SHA-256 over version, kind, length and
// payload (the id is carried, not covered).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/src/kinded_error.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

inline constexpr uint64_t kCommandPayloadLimit = 67'108'864;
inline constexpr uint64_t kCommandEnvelopeOverhead = 60;
inline constexpr uint32_t kCommandEnvelopeVersion = 1;

struct CommandEnvelope {
    std::vector<uint8_t> payload;
    std::array<uint8_t, 16> command_id{};
    std::array<uint8_t, 32> checksum{};
    uint32_t format_version = kCommandEnvelopeVersion;
    uint32_t command_kind = 0;

    bool operator==(const CommandEnvelope&) const = default;
};

enum class CommandEnvelopeErrorKind { UnsupportedVersion, ChecksumMismatch, Truncated, TrailingBytes, PayloadTooLarge };

// What one kind of CommandEnvelopeError carries.
struct CommandEnvelopeErrorFields {
    uint64_t count = 0;  // found version, expected length, trailing count or payload length
    uint64_t got = 0;    // the length got, for Truncated
};

class CommandEnvelopeError : public KindedError<CommandEnvelopeErrorKind, CommandEnvelopeErrorFields> {
public:
    using Kind = CommandEnvelopeErrorKind;

    static CommandEnvelopeError unsupported_version(uint32_t found) { return {Kind::UnsupportedVersion, {.count = found}}; }
    static CommandEnvelopeError checksum_mismatch() { return {Kind::ChecksumMismatch, {}}; }
    static CommandEnvelopeError truncated(uint64_t expected, uint64_t got) {
        return {Kind::Truncated, {.count = expected, .got = got}};
    }
    static CommandEnvelopeError trailing_bytes(uint64_t count) { return {Kind::TrailingBytes, {.count = count}}; }
    static CommandEnvelopeError payload_too_large(uint64_t length) { return {Kind::PayloadTooLarge, {.count = length}}; }

    std::string message() const;

private:
    using KindedError::KindedError;
};

// A command with its checksum filled in.
CommandEnvelope make_command_envelope(std::array<uint8_t, 16> command_id, uint32_t command_kind,
                                      std::vector<uint8_t> payload);

// Refuses what decode would refuse: a payload over the limit, a version other
// than 1, a stale checksum.
tl::expected<void, CommandEnvelopeError> verify_command_envelope(const CommandEnvelope& envelope);
// The 60 + n bytes. The payload must be within the limit (verify first).
std::vector<uint8_t> encode_command_envelope(const CommandEnvelope& envelope);
tl::expected<CommandEnvelope, CommandEnvelopeError> decode_command_envelope(std::span<const uint8_t> bytes);

}  // namespace rerazuder::core
