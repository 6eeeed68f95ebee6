#include "core/src/encryption/aes_gcm.h"

#include <algorithm>
#include "platform/include/expected.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/src/encryption/secret_bytes.h"

namespace rerazuder::core {
namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP update calls take an int length.
constexpr std::size_t kMaxUpdate = std::size_t{1} << 30;

// Drains OpenSSL's error queue so that no stale entry is reported by a later
// failure; returns the earliest entry's text, or `fallback` when it was empty.
std::string openssl_error_text(const char* fallback) {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        if (text.empty()) {
            char buf[256];
            ERR_error_string_n(code, buf, sizeof buf);
            text = buf;
        }
    }
    return text.empty() ? std::string(fallback) : text;
}

Result<CtxPtr> copy_keyed(const CtxPtr& keyed) {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), keyed.get()) != 1) {
        return fail(Error::encryption(openssl_error_text("cipher context unavailable")));
    }
    return ctx;
}

using Update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

// Feeds `in` through `update` in int-sized pieces, writing to `out` when it is
// not null (associated data has no output).
bool update_all(EVP_CIPHER_CTX* ctx, Update update, std::span<const uint8_t> in, uint8_t* out) {
    std::size_t done = 0;
    while (done < in.size()) {
        const int piece = static_cast<int>(std::min(in.size() - done, kMaxUpdate));
        int written = 0;
        if (update(ctx, out ? out + done : nullptr, &written, in.data() + done, piece) != 1) return false;
        done += static_cast<std::size_t>(piece);
    }
    return true;
}

}  // namespace

// One context keyed for each direction; every operation works on a copy, so
// the keyed contexts are only read and the cipher can be shared by threads.
struct AesGcm::Contexts {
    CtxPtr encrypt;
    CtxPtr decrypt;
};

AesGcm::AesGcm(std::unique_ptr<Contexts> contexts) : contexts_(std::move(contexts)) {}
AesGcm::AesGcm(AesGcm&&) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&&) noexcept = default;
AesGcm::~AesGcm() = default;

Result<AesGcm> AesGcm::create(std::span<const uint8_t> key) {
    if (key.size() != kKeySize) {
        return fail(Error::encryption(fmt::format("invalid key length {}, expected {}", key.size(), kKeySize)));
    }
    auto contexts = std::make_unique<Contexts>();
    contexts->encrypt.reset(EVP_CIPHER_CTX_new());
    contexts->decrypt.reset(EVP_CIPHER_CTX_new());
    if (!contexts->encrypt || !contexts->decrypt ||
        EVP_EncryptInit_ex2(contexts->encrypt.get(), EVP_aes_256_gcm(), key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(contexts->decrypt.get(), EVP_aes_256_gcm(), key.data(), nullptr, nullptr) != 1) {
        return fail(Error::encryption(openssl_error_text("cipher setup failed")));
    }
    return AesGcm(std::move(contexts));
}

Result<void> AesGcm::seal_into(GcmNonceView nonce, std::span<const uint8_t> plaintext,
                                   std::span<const uint8_t> aad, std::span<uint8_t> out) const {
    if (out.size() != plaintext.size() + kGcmTagSize) {
        platform::invariant_failed("sealed output must be the plaintext length plus the tag");
    }
    auto ctx = copy_keyed(contexts_->encrypt);
    if (!ctx) return fail(std::move(ctx.error()));
    int final_len = 0;
    if (EVP_EncryptInit_ex2(ctx->get(), nullptr, nullptr, nonce.data(), nullptr) != 1 ||
        !update_all(ctx->get(), EVP_EncryptUpdate, aad, nullptr) ||
        !update_all(ctx->get(), EVP_EncryptUpdate, plaintext, out.data()) ||
        EVP_EncryptFinal_ex(ctx->get(), out.data() + plaintext.size(), &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_GET_TAG, kGcmTagSize,
                            out.data() + plaintext.size()) != 1) {
        wipe_bytes(out);
        return fail(Error::encryption(openssl_error_text("encryption failed")));
    }
    return {};
}

Result<std::vector<uint8_t>> AesGcm::seal(GcmNonceView nonce, std::span<const uint8_t> plaintext,
                                              std::span<const uint8_t> aad) const {
    std::vector<uint8_t> out(plaintext.size() + kGcmTagSize);
    auto sealed = seal_into(nonce, plaintext, aad, out);
    if (!sealed) return fail(std::move(sealed.error()));
    return out;
}

Result<std::vector<uint8_t>> AesGcm::open(GcmNonceView nonce, std::span<const uint8_t> sealed,
                                              std::span<const uint8_t> aad) const {
    if (sealed.size() < kGcmTagSize) return fail(Error::decryption("ciphertext shorter than its tag"));
    const auto ciphertext = sealed.first(sealed.size() - kGcmTagSize);
    // The tag control takes a non-const pointer though it only reads.
    std::array<uint8_t, kGcmTagSize> tag;
    std::ranges::copy(sealed.last(kGcmTagSize), tag.begin());

    auto ctx = copy_keyed(contexts_->decrypt);
    if (!ctx) return fail(std::move(ctx.error()));
    std::vector<uint8_t> out(ciphertext.size());
    int final_len = 0;
    if (EVP_DecryptInit_ex2(ctx->get(), nullptr, nullptr, nonce.data(), nullptr) != 1 ||
        !update_all(ctx->get(), EVP_DecryptUpdate, aad, nullptr) ||
        !update_all(ctx->get(), EVP_DecryptUpdate, ciphertext, out.data()) ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_SET_TAG, kGcmTagSize, tag.data()) != 1) {
        wipe_bytes(out);
        return fail(Error::decryption(openssl_error_text("decryption failed")));
    }
    if (EVP_DecryptFinal_ex(ctx->get(), out.data() + out.size(), &final_len) != 1) {
        // Never hand back plaintext that did not authenticate.
        wipe_bytes(out);
        return fail(Error::decryption(openssl_error_text("authentication failed")));
    }
    return out;
}

}  // namespace rerazuder::core
