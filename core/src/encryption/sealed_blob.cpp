#include "core/src/encryption/sealed_blob.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/encryption/random.h"

namespace rerazuder::core {

Result<std::vector<uint8_t>> aes_encrypt(std::span<const uint8_t> key, std::span<const uint8_t> plaintext) {
    auto gcm = AesGcm::create(key);
    if (!gcm) return fail(Error::encryption(fmt::format("aes key init: {}", gcm.error().text())));
    std::vector<uint8_t> blob(kSealedBlobOverhead + plaintext.size());
    const auto nonce = std::span(blob).first<kGcmNonceSize>();
    if (auto drawn = fill_random(nonce); !drawn) return fail(std::move(drawn.error()));
    auto sealed = gcm->seal_into(nonce, plaintext, {}, std::span(blob).subspan(kGcmNonceSize));
    if (!sealed) return fail(Error::encryption(fmt::format("aes encrypt: {}", sealed.error().text())));
    return blob;
}

Result<std::vector<uint8_t>> aes_decrypt(std::span<const uint8_t> key, std::span<const uint8_t> blob) {
    if (blob.size() < kSealedBlobOverhead) return fail(Error::decryption("blob too short"));
    auto gcm = AesGcm::create(key);
    if (!gcm) return fail(Error::encryption(fmt::format("aes key init: {}", gcm.error().text())));
    auto plain = gcm->open(blob.first<kGcmNonceSize>(), blob.subspan(kGcmNonceSize), {});
    if (!plain) return fail(Error::decryption(fmt::format("aes decrypt: {}", plain.error().text())));
    return std::move(*plain);
}

Result<std::vector<uint8_t>> seal_optional(const SealingCipher* cipher, std::span<const uint8_t> plaintext) {
    if (cipher == nullptr) return std::vector<uint8_t>(plaintext.begin(), plaintext.end());
    GcmNonce nonce;
    if (auto drawn = fill_random(nonce); !drawn) {
        return fail(Error::other(fmt::format("fill_random nonce: {}", drawn.error().message())));
    }
    auto sealed = cipher->encrypt(nonce, plaintext);
    if (!sealed) return fail(Error::other(fmt::format("aes encrypt: {}", sealed.error().message())));
    std::vector<uint8_t> record;
    record.reserve(nonce.size() + sealed->size());
    record.insert(record.end(), nonce.begin(), nonce.end());
    record.insert(record.end(), sealed->begin(), sealed->end());
    return record;
}

std::optional<std::vector<uint8_t>> open_optional(const SealingCipher* cipher, std::span<const uint8_t> record) {
    if (cipher == nullptr) return std::vector<uint8_t>(record.begin(), record.end());
    if (record.size() < kGcmNonceSize) return std::nullopt;
    auto plain = cipher->decrypt(record.first<kGcmNonceSize>(), record.subspan(kGcmNonceSize));
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

}  // namespace rerazuder::core
