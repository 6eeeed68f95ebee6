#include "platform/src/hash/sha256.h"

#include "platform/src/invariant.h"

#include <openssl/evp.h>

namespace rerazuder::platform {

namespace {

// OpenSSL fails these calls only on allocation failure or a broken library;
// neither is something a caller can handle.
void require(int ok, const char* what) {
    if (ok != 1) invariant_failed(what);
}

// Fetched once: EVP_sha256() makes every init look the digest up in the
// provider's store again, which costs more than hashing a short input.
const EVP_MD* sha256_method() {
    static EVP_MD* const method = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        require(fetched != nullptr ? 1 : 0, "EVP_MD_fetch(SHA256) failed");
        return fetched;
    }();
    return method;
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> data) {
    Sha256Digest out;
    require(EVP_Digest(data.data(), data.size(), out.data(), nullptr, sha256_method(), nullptr),
            "EVP_Digest(sha256) failed");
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
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    require(state_->ctx != nullptr, "EVP_MD_CTX_new failed");
    require(EVP_DigestInit_ex(state_->ctx, sha256_method(), nullptr), "EVP_DigestInit_ex failed");
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::span<const uint8_t> data) {
    require(EVP_DigestUpdate(state_->ctx, data.data(), data.size()), "EVP_DigestUpdate failed");
}

Sha256Digest Sha256Hasher::current() const {
    // Finishing a copy leaves this context open for more updates.
    State copy;
    require(copy.ctx != nullptr, "EVP_MD_CTX_new failed");
    require(EVP_MD_CTX_copy_ex(copy.ctx, state_->ctx), "EVP_MD_CTX_copy_ex failed");
    Sha256Digest out;
    require(EVP_DigestFinal_ex(copy.ctx, out.data(), nullptr), "EVP_DigestFinal_ex failed");
    return out;
}

Sha256Digest Sha256Hasher::finish() {
    Sha256Digest out;
    require(EVP_DigestFinal_ex(state_->ctx, out.data(), nullptr), "EVP_DigestFinal_ex failed");
    return out;
}

}  // namespace rerazuder::platform
