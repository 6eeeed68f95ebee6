#pragma once

// Self-contained sealed blobs for whole files: a fresh random 12-byte nonce,
// the ciphertext and the 16-byte tag, with no associated data. A blob is
// exactly 28 bytes longer than its plaintext.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/encryption/sealing_cipher.h"
#include "core/src/error.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

inline constexpr std::size_t kSealedBlobOverhead = kGcmNonceSize + kGcmTagSize;

// Failures: Encryption "aes key init: {}" / "aes encrypt: {}", or the random
// source's EntropyUnavailable.
Result<std::vector<uint8_t>> aes_encrypt(std::span<const uint8_t> key, std::span<const uint8_t> plaintext);

// Failures: Decryption "blob too short" (checked before the key is used),
// Encryption "aes key init: {}", Decryption "aes decrypt: {}".
Result<std::vector<uint8_t>> aes_decrypt(std::span<const uint8_t> key, std::span<const uint8_t> blob);

// Without a cipher the plaintext comes back unchanged; with one it is sealed
// into a blob. Failures are Other errors whose message is "fill_random nonce:
// {}" or "aes encrypt: {}" around the engine error's display.
Result<std::vector<uint8_t>> seal_optional(const SealingCipher* cipher, std::span<const uint8_t> plaintext);

// Without a cipher the record comes back unchanged. With one, a record that is
// too short or does not authenticate yields nothing: its owner treats it as
// absent and rebuilds it.
std::optional<std::vector<uint8_t>> open_optional(const SealingCipher* cipher, std::span<const uint8_t> record);

}  // namespace rerazuder::core
