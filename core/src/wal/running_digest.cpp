#include "core/src/wal/running_digest.h"

#include <stdexcept>
#include <utility>

#include <openssl/evp.h>

namespace rerazuder::core {

namespace {

// OpenSSL fails these only on allocation failure or a broken library.
void require(int ok, const char* what) {
    if (ok != 1) throw std::runtime_error(what);
}

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

RunningDigest::RunningDigest() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) throw std::runtime_error("EVP_MD_CTX_new failed");
    require(EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr), "EVP_DigestInit_ex failed");
}

RunningDigest::~RunningDigest() {
    if (ctx_ != nullptr) EVP_MD_CTX_free(as_ctx(ctx_));
}

RunningDigest::RunningDigest(RunningDigest&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), length_(other.length_) {}

RunningDigest& RunningDigest::operator=(RunningDigest&& other) noexcept {
    if (this != &other) {
        if (ctx_ != nullptr) EVP_MD_CTX_free(as_ctx(ctx_));
        ctx_ = std::exchange(other.ctx_, nullptr);
        length_ = other.length_;
    }
    return *this;
}

void RunningDigest::update(std::span<const uint8_t> data) {
    require(EVP_DigestUpdate(as_ctx(ctx_), data.data(), data.size()), "EVP_DigestUpdate failed");
    length_ += data.size();
}

platform::Sha256Digest RunningDigest::current() const {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    if (copy == nullptr) throw std::runtime_error("EVP_MD_CTX_new failed");
    platform::Sha256Digest out{};
    int ok = EVP_MD_CTX_copy_ex(copy, as_ctx(ctx_));
    if (ok == 1) ok = EVP_DigestFinal_ex(copy, out.data(), nullptr);
    EVP_MD_CTX_free(copy);
    require(ok, "EVP digest copy failed");
    return out;
}

}  // namespace rerazuder::core
