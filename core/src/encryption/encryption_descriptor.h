#pragma once

// The record an encrypted sorted run carries in its header: the cipher, the
// run's nonce prefix, its data key wrapped under the KEK, and wrapped copies
// of its encrypted columns' keys. Binary form, fields in order: algo (u8),
// nonce_prefix (12 bytes, no length), wrapped_dek (u64 length + bytes),
// column_descriptors (u64 count, then column_id u16, scheme u8,
// wrapped_column_key as u64 length + bytes).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/include/codec.h"

namespace rerazuder::core {

// The only cipher a descriptor may name: AES-256-GCM.
inline constexpr uint8_t kEncryptionAlgoAes256Gcm = 1;

// How an encrypted column's values become index keys.
inline constexpr uint8_t kColumnKeySchemeEquality = 1;
inline constexpr uint8_t kColumnKeySchemeOrderPreserving = 2;

using NoncePrefix = std::array<uint8_t, 12>;

struct ColumnKeyDescriptor {
    uint16_t column_id = 0;
    uint8_t scheme = 0;
    std::vector<uint8_t> wrapped_column_key;

    bool operator==(const ColumnKeyDescriptor&) const = default;
};

struct EncryptionDescriptor {
    uint8_t algo = 0;
    NoncePrefix nonce_prefix{};
    std::vector<uint8_t> wrapped_dek;
    std::vector<ColumnKeyDescriptor> column_descriptors;

    bool operator==(const EncryptionDescriptor&) const = default;
};

std::vector<uint8_t> encode_encryption_descriptor(const EncryptionDescriptor& descriptor);

// Bytes after the record are not examined. A declared count larger than the
// input fails when the input runs out, without reserving room for it.
platform::CodecResult<EncryptionDescriptor> decode_encryption_descriptor(std::span<const uint8_t> bytes);

}  // namespace rerazuder::core
