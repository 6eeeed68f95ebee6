/*
 * Computes HMAC-SHA256 through OpenSSL, either in one call or over a message given in pieces. The
 * class is keyed in its constructor, fed by update and closed by finish, with the running state
 * held in an OpenSSL context. An OpenSSL failure goes to invariant_failed, so callers get no error
 * value to check.
 */
#include "platform/src/hash/hmac_sha256.h"

#include "platform/src/invariant.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

namespace rerazuder::platform {

namespace {

// As for the digest: these calls fail only when memory or the library fails.
void require(bool ok, const char* what) {
    if (!ok) invariant_failed(what);
}

}  // namespace

Sha256Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    Sha256Digest out;
    unsigned int out_len = 0;
    // An empty key still needs a non-null pointer.
    static const uint8_t kNoKey = 0;
    const uint8_t* key_ptr = key.empty() ? &kNoKey : key.data();
    require(HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()), data.data(), data.size(),
                 out.data(), &out_len) != nullptr &&
                out_len == out.size(),
            "HMAC(sha256) failed");
    return out;
}

struct HmacSha256::State {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    // Both free functions accept null, so a state that was only partly filled can be destroyed
    // too.
    ~State() {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }
};

HmacSha256::HmacSha256(std::span<const uint8_t> key) : state_(std::make_unique<State>()) {
    state_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    require(state_->mac != nullptr, "EVP_MAC_fetch(HMAC) failed");
    state_->ctx = EVP_MAC_CTX_new(state_->mac);
    require(state_->ctx != nullptr, "EVP_MAC_CTX_new failed");
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    static const uint8_t kNoKey = 0;
    // A null key tells EVP_MAC_init that no key is being supplied, so an empty key passes a real
    // address with length zero.
    require(EVP_MAC_init(state_->ctx, key.empty() ? &kNoKey : key.data(), key.size(), params) == 1,
            "EVP_MAC_init failed");
}

// Defaulted here, where State is complete, because unique_ptr must see the full type to delete it.
// A moved-from object holds a null state_, so it may only be destroyed or assigned to.
HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::update(std::span<const uint8_t> data) {
    require(EVP_MAC_update(state_->ctx, data.data(), data.size()) == 1, "EVP_MAC_update failed");
}

Sha256Digest HmacSha256::finish() {
    Sha256Digest out;
    size_t out_len = 0;
    require(EVP_MAC_final(state_->ctx, out.data(), &out_len, out.size()) == 1 &&
                out_len == out.size(),
            "EVP_MAC_final failed");
    return out;
}

bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // The lengths of MACs are public; only their bytes must not leak.
    if (a.size() != b.size()) return false;
    // CRYPTO_memcmp goes through the full length, whereas memcmp may return at the first differing
    // byte.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace rerazuder::platform
