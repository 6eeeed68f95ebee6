#pragma once

// The key hierarchy of an encrypted database: one 32-byte key-encryption key
// (KEK), derived from the passphrase and a stored salt or handed in by the
// caller; per-purpose subkeys expanded from it; and random data keys stored
// wrapped under it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/src/encryption/aes_gcm.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"

namespace rerazuder::core {

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kWrappedKeySize = kKeySize + kGcmTagSize;

using KeySalt = std::array<uint8_t, kSaltSize>;

// Argon2id cost of turning a passphrase into the KEK: paid once per open.
inline constexpr uint32_t kArgon2MemoryKib = 19456;
inline constexpr uint32_t kArgon2Passes = 2;
inline constexpr uint32_t kArgon2Lanes = 1;

// 16 fresh random bytes, or EntropyUnavailable.
Result<KeySalt> generate_salt();

// Argon2id over the passphrase and salt, then HKDF-Expand of that output
// under the KEK label. Failures: Encryption "argon2 derive: {}" or
// "hkdf expand: {}".
Result<SecretKey> derive_key_from_passphrase(std::span<const uint8_t> passphrase,
                                             std::span<const uint8_t, kSaltSize> salt);

// HKDF-SHA256 Expand with `key` as the pseudorandom key and 32 bytes of
// output: HMAC-SHA256(key, info || 0x01). Cannot fail.
SecretKey hkdf_expand(KeyView key, std::span<const uint8_t> info);

// One table's log key: info is the table-log prefix, the id as u64
// big-endian and the table-log suffix.
SecretKey derive_table_wal_key(KeyView kek, uint64_t table_id);

// One encrypted column's key: info is the column-key prefix and the id as
// u16 big-endian.
SecretKey derive_column_key(KeyView kek, uint16_t column_id);

// Seals `key` under `wrapping_key` with the given nonce and no associated
// data: ciphertext then tag, 48 bytes for a 32-byte key. Failures:
// Encryption "kek aes init: {}" or "dek wrap: {}".
Result<std::vector<uint8_t>> wrap_dek(std::span<const uint8_t> wrapping_key, std::span<const uint8_t> key,
                                      GcmNonceView nonce);

// Reverses wrap_dek and insists on a 32-byte key. Failures: Encryption
// "kek aes init: {}"; Decryption "dek unwrap: {}" (wrong key or nonce, altered
// bytes) or "unwrapped dek is {} bytes, expected 32".
Result<SecretKey> unwrap_dek(std::span<const uint8_t> wrapping_key, std::span<const uint8_t> wrapped,
                             GcmNonceView nonce);

// The table engine's map from encrypted column to its key and indexing
// scheme, which index maintenance uses to turn cell values into index keys.

// The column flag bit that marks an encrypted column.
inline constexpr uint32_t kColumnFlagEncrypted = 0x08;

struct ColumnKeyEntry {
    uint8_t scheme = 0;
    SecretKey key;
};

using ColumnKeyMap = std::map<uint16_t, ColumnKeyEntry>;

// What the map needs to know of one column of a schema.
struct ColumnFlagsView {
    uint16_t column_id = 0;
    uint32_t flag_bits = 0;
};

// Inserts (or replaces) an entry for every encrypted column, walking
// `columns` in schema order. The scheme is order-preserving when the column
// id is among `learned_range_columns` (the columns a learned-range index
// covers), equality otherwise; the key is derived from the KEK.
void build_column_keys(std::span<const ColumnFlagsView> columns, std::span<const uint16_t> learned_range_columns,
                       KeyView kek, ColumnKeyMap& keys);

}  // namespace rerazuder::core
