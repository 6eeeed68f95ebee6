#pragma once

// The keyed cipher of log frames, run pages and wrapped keys: the caller
// chooses the nonce (unique per key by its own layout) and keeps it; the
// output is the ciphertext followed by the 16-byte tag.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/src/encryption/aes_gcm.h"
#include "core/src/error.h"

namespace rerazuder::core {

class SealingCipher {
public:
    // Fails with Encryption "aes key init: {}" for a key that is not 32 bytes.
    static Result<std::unique_ptr<SealingCipher>> create(std::span<const uint8_t> key);

    // Failure: Encryption "aes encrypt: {}".
    Result<std::vector<uint8_t>> encrypt(GcmNonceView nonce, std::span<const uint8_t> plaintext) const;
    // Failure (wrong key, altered bytes, input shorter than a tag):
    // Decryption "aes decrypt: {}".
    Result<std::vector<uint8_t>> decrypt(GcmNonceView nonce, std::span<const uint8_t> sealed) const;
    // As encrypt and decrypt, with `aad` authenticated alongside.
    Result<std::vector<uint8_t>> encrypt_aad(GcmNonceView nonce, std::span<const uint8_t> plaintext,
                                             std::span<const uint8_t> aad) const;
    Result<std::vector<uint8_t>> decrypt_aad(GcmNonceView nonce, std::span<const uint8_t> sealed,
                                             std::span<const uint8_t> aad) const;

private:
    explicit SealingCipher(AesGcm gcm) : gcm_(std::move(gcm)) {}

    AesGcm gcm_;
};

}  // namespace rerazuder::core
