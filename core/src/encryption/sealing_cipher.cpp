#include "core/src/encryption/sealing_cipher.h"

#include <fmt/format.h>

namespace rerazuder::core {

Result<std::unique_ptr<SealingCipher>> SealingCipher::create(std::span<const uint8_t> key) {
    auto gcm = AesGcm::create(key);
    if (!gcm) return fail(Error::encryption(fmt::format("aes key init: {}", gcm.error().text())));
    return std::unique_ptr<SealingCipher>(new SealingCipher(std::move(*gcm)));
}

Result<std::vector<uint8_t>> SealingCipher::encrypt(GcmNonceView nonce,
                                                    std::span<const uint8_t> plaintext) const {
    return encrypt_aad(nonce, plaintext, {});
}

Result<std::vector<uint8_t>> SealingCipher::decrypt(GcmNonceView nonce,
                                                    std::span<const uint8_t> sealed) const {
    return decrypt_aad(nonce, sealed, {});
}

Result<std::vector<uint8_t>> SealingCipher::encrypt_aad(GcmNonceView nonce,
                                                        std::span<const uint8_t> plaintext,
                                                        std::span<const uint8_t> aad) const {
    auto sealed = gcm_.seal(nonce, plaintext, aad);
    if (!sealed) return fail(Error::encryption(fmt::format("aes encrypt: {}", sealed.error().text())));
    return std::move(*sealed);
}

Result<std::vector<uint8_t>> SealingCipher::decrypt_aad(GcmNonceView nonce, std::span<const uint8_t> sealed,
                                                        std::span<const uint8_t> aad) const {
    auto plain = gcm_.open(nonce, sealed, aad);
    if (!plain) return fail(Error::decryption(fmt::format("aes decrypt: {}", plain.error().text())));
    return std::move(*plain);
}

}  // namespace rerazuder::core
