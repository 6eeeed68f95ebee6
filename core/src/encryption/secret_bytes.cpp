#include "core/src/encryption/secret_bytes.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace rerazuder::core {

void wipe_bytes(std::span<uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecretKey::SecretKey(KeyView bytes) { std::ranges::copy(bytes, bytes_.begin()); }

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) {
    wipe_bytes(other.bytes_);
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        wipe_bytes(other.bytes_);
    }
    return *this;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        wipe_bytes(bytes_);
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

}  // namespace rerazuder::core
