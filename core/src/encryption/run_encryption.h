#pragma once

// Making and opening a sorted run's encryption: a fresh data key (DEK) and
// nonce prefix per run, both keys wrapped under the KEK in the run's
// descriptor, so that a run opens with nothing but the KEK.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/encryption/sealing_cipher.h"
#include "core/src/error.h"

namespace rerazuder::core {

// An encrypted column of a run being written.
struct EncryptedColumn {
    uint16_t column_id = 0;
    uint8_t scheme = 0;
};

// What the run writer keeps while it assembles the run.
struct RunEncryption {
    std::vector<uint8_t> descriptor;  // the encoded EncryptionDescriptor
    std::unique_ptr<SealingCipher> cipher;  // keyed with the run's DEK
    NoncePrefix nonce_prefix{};
    SecretKey mac_key;  // authenticates the run's metadata
};

// What a reader of the run keeps for the run's life.
struct OpenedRunEncryption {
    std::unique_ptr<SealingCipher> cipher;
    NoncePrefix nonce_prefix{};
};

// Nonces under the KEK: the first 8 prefix bytes, then 00 00 00 00 for the DEK,
// or 01, the column id (u16 little-endian), 00 for a column key.
GcmNonce dek_wrap_nonce(const NoncePrefix& prefix);
GcmNonce column_key_wrap_nonce(const NoncePrefix& prefix, uint16_t column_id);

// Failures: EntropyUnavailable; Encryption "aes key init: {}",
// "kek aes init: {}" or "dek wrap: {}".
Result<RunEncryption> make_run_encryption(KeyView kek, std::span<const EncryptedColumn> columns);

// Failures: Decryption "bad encryption descriptor: {}" or
// "unsupported encryption algo {}" (checked before any key work); the errors
// of unwrap_dek (a wrong KEK shows as "dek unwrap: "); Encryption
// "aes key init: {}". Column keys are not unwrapped: the table engine derives
// them from the KEK.
Result<OpenedRunEncryption> open_run_encryption(KeyView kek, std::span<const uint8_t> descriptor_bytes);

}  // namespace rerazuder::core
