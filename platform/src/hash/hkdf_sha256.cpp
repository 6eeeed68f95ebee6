/*
 * Derives key material in two steps: extraction is a single HMAC call, expansion goes through
 * OpenSSL's EVP_KDF interface, and the combined function feeds the 32-byte result of the first
 * into the second. Expansion failures come back as a CryptoError, while extraction has no error
 * result because hmac_sha256 handles a failure itself through invariant_failed.
 */
#include "platform/src/hash/hkdf_sha256.h"

#include <string>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/src/hash/hmac_sha256.h"

namespace rerazuder::platform {

namespace {

// Takes the oldest queued error, then empties the thread's queue so that a later failure does not
// report a leftover from this one.
std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL failure";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    return buf;
}

// OpenSSL wants non-const pointers in its parameter list and non-null ones
// even for empty inputs; it only reads through them.
void* param_bytes(std::span<const uint8_t> bytes) {
    static uint8_t empty = 0;
    return bytes.empty() ? &empty : const_cast<uint8_t*>(bytes.data());
}

}  // namespace

Sha256Digest hkdf_sha256_extract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
    // RFC 5869: an absent salt is HashLen zero bytes, which HMAC pads to the
    // same key as the empty one.
    return hmac_sha256(salt, ikm);
}

tl::expected<void, CryptoError> hkdf_sha256_expand(std::span<const uint8_t> prk,
                                                   std::span<const uint8_t> info,
                                                   std::span<uint8_t> out) {
    // The limit is 255 * 32 = 8160 bytes: a request for 8160 goes on, one for 8161 is refused
    // before OpenSSL is called.
    if (out.size() > kHkdfSha256MaxOutput) {
        return tl::make_unexpected(CryptoError{fmt::format(
            "requested {} bytes, more than the {} HKDF-SHA256 can give", out.size(),
            kHkdfSha256MaxOutput)});
    }
    if (out.empty()) return {};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) return tl::make_unexpected(CryptoError{openssl_error_text()});
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go before the null
    // check and neither path leaks it.
    EVP_KDF_free(kdf);
    if (ctx == nullptr) return tl::make_unexpected(CryptoError{openssl_error_text()});

    // The parameter list stores the addresses of digest_name and mode, not copies, so both must
    // live until EVP_KDF_derive returns.
    char digest_name[] = "SHA256";
    // With this mode the key parameter is used directly as the pseudorandom key; the default mode
    // would run extraction over it again.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_bytes(prk), prk.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_bytes(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) return tl::make_unexpected(CryptoError{openssl_error_text()});
    return {};
}

tl::expected<void, CryptoError> hkdf_sha256(std::span<const uint8_t> salt,
                                            std::span<const uint8_t> ikm,
                                            std::span<const uint8_t> info,
                                            std::span<uint8_t> out) {
    const Sha256Digest prk = hkdf_sha256_extract(salt, ikm);
    return hkdf_sha256_expand(prk, info, out);
}

}  // namespace rerazuder::platform
