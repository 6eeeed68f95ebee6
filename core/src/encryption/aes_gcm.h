#pragma once

// AES-256-GCM under one key. Failures are Encryption (key setup, sealing) or
// Decryption (opening) errors whose text is the primitive's own; the
// engine-facing wrappers (SealingCipher, the sealed blob, key wrapping) put
// their own message around that text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/src/error.h"

namespace rerazuder::core {

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

using GcmNonce = std::array<uint8_t, kGcmNonceSize>;
using GcmNonceView = std::span<const uint8_t, kGcmNonceSize>;

class AesGcm {
public:
    // Computes the key schedule once; refuses a key that is not 32 bytes.
    static Result<AesGcm> create(std::span<const uint8_t> key);

    AesGcm(AesGcm&&) noexcept;
    AesGcm& operator=(AesGcm&&) noexcept;
    ~AesGcm();

    // Writes the ciphertext followed by the tag into `out`, which must be
    // exactly plaintext.size() + 16 bytes long.
    Result<void> seal_into(GcmNonceView nonce, std::span<const uint8_t> plaintext,
                               std::span<const uint8_t> aad, std::span<uint8_t> out) const;
    Result<std::vector<uint8_t>> seal(GcmNonceView nonce, std::span<const uint8_t> plaintext,
                                          std::span<const uint8_t> aad) const;
    // Verifies the tag at the end of `sealed`; no plaintext is returned unless
    // it authenticates.
    Result<std::vector<uint8_t>> open(GcmNonceView nonce, std::span<const uint8_t> sealed,
                                          std::span<const uint8_t> aad) const;

private:
    struct Contexts;
    explicit AesGcm(std::unique_ptr<Contexts> contexts);

    std::unique_ptr<Contexts> contexts_;
};

}  // namespace rerazuder::core
