#include "platform/src/hash/sha256.h"

#include "platform/src/invariant.h"

// The digest-only calls: they hash with the library's own block code (the
// CPU's SHA instructions where it has them) and need none of the provider
// machinery. The first fetch of a digest through that machinery loads the
// library's configuration and providers, about a millisecond and a half of
// every fresh process that opens a database.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace rerazuder::platform {

namespace {

// OpenSSL fails these calls only on a broken library; nothing a caller can
// handle.
void require(int ok, const char* what) {
    if (ok != 1) invariant_failed(what);
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> data) {
    // Not the one-shot SHA256(): the library routes that one through the
    // provider fetch.
    SHA256_CTX ctx;
    require(SHA256_Init(&ctx), "SHA256_Init failed");
    require(SHA256_Update(&ctx, data.data(), data.size()), "SHA256_Update failed");
    Sha256Digest out;
    require(SHA256_Final(out.data(), &ctx), "SHA256_Final failed");
    return out;
}

std::string sha256_hex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto digest =
        sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    std::string out;
    out.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

struct Sha256Hasher::State {
    SHA256_CTX ctx;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    require(SHA256_Init(&state_->ctx), "SHA256_Init failed");
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::span<const uint8_t> data) {
    require(SHA256_Update(&state_->ctx, data.data(), data.size()), "SHA256_Update failed");
}

Sha256Digest Sha256Hasher::current() const {
    // Finishing a copy leaves this state open for more updates.
    SHA256_CTX copy = state_->ctx;
    Sha256Digest out;
    require(SHA256_Final(out.data(), &copy), "SHA256_Final failed");
    return out;
}

Sha256Digest Sha256Hasher::finish() {
    Sha256Digest out;
    require(SHA256_Final(out.data(), &state_->ctx), "SHA256_Final failed");
    return out;
}

}  // namespace rerazuder::platform
