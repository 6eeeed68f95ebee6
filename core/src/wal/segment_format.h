#pragma once

// Shared by the segment writer and reader: the file name, the 62-byte header,
// a sealed frame's nonce and associated data (layouts in docs/formats.md).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/encryption/sealing_cipher.h"
#include "core/src/error.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

inline constexpr std::array<uint8_t, 8> kSegmentMagic = {'T', 'E', 'R', 'V', 'A', 'W', 'A', 'L'};
inline constexpr size_t kFrameAadSize = 90;

using Digest32 = platform::Sha256Digest;
using SegmentHeaderBytes = std::array<uint8_t, 62>;
using FrameAad = std::array<uint8_t, kFrameAadSize>;

// AES-256-GCM under the log key; shared by the writer and readers of a log.
using FrameCipher = SealingCipher;
using FrameCipherPtr = std::shared_ptr<const FrameCipher>;

// Fails with Encryption "aes key init: {}" when the key is refused.
Result<FrameCipherPtr> new_frame_cipher(std::span<const uint8_t> key);

// "seg-000000.wal"; numbers of more than six digits are written in full.
std::string segment_file_name(uint64_t segment_number);

// The number of a name "seg-" + optional "+" + decimal digits + ".wal";
// nothing for any other name or a number beyond u64.
std::optional<uint64_t> parse_segment_file_name(std::string_view name);

SegmentHeaderBytes segment_header_bytes(bool encrypted, uint64_t base_sequence,
                                        uint64_t segment_number, const Digest32& prev_segment_digest);

FrameAad frame_aad(const Digest32& header_digest, uint64_t segment_number, uint32_t frame_counter,
                   uint64_t sequence, uint64_t txn_id, uint64_t sealed_len);

// Segment number big-endian, then the frame counter as u32 little-endian.
GcmNonce frame_nonce(uint64_t segment_number, uint32_t frame_counter);

}  // namespace rerazuder::core
