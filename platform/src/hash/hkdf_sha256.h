#pragma once

// HKDF with SHA-256 (RFC 5869): per-purpose subkeys and keystreams.

#include <cstdint>
#include <span>

#include "platform/src/expected.h"
#include "platform/src/hash/crypto_error.h"
#include "platform/src/hash/sha256.h"

namespace rerazuder::platform {

// The largest output HKDF-SHA256 can give: 255 blocks of 32 bytes.
inline constexpr size_t kHkdfSha256MaxOutput = 255 * 32;

// Extract: the pseudorandom key HMAC-SHA256(salt, ikm).
Sha256Digest hkdf_sha256_extract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm);

// Expand only: fills `out` from the pseudorandom key `prk` and `info`. Fails
// when `out` is longer than kHkdfSha256MaxOutput.
tl::expected<void, CryptoError> hkdf_sha256_expand(std::span<const uint8_t> prk,
                                                   std::span<const uint8_t> info,
                                                   std::span<uint8_t> out);

// Extract then expand.
tl::expected<void, CryptoError> hkdf_sha256(std::span<const uint8_t> salt,
                                            std::span<const uint8_t> ikm,
                                            std::span<const uint8_t> info,
                                            std::span<uint8_t> out);

}  // namespace rerazuder::platform
