#include "core/src/encryption/run_encryption.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/encryption/random.h"
#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

constexpr std::size_t kRandomPrefixBytes = 8;

GcmNonce nonce_from_prefix(const NoncePrefix& prefix) {
    GcmNonce nonce{};
    std::copy_n(prefix.begin(), kRandomPrefixBytes, nonce.begin());
    return nonce;
}

}  // namespace

GcmNonce dek_wrap_nonce(const NoncePrefix& prefix) { return nonce_from_prefix(prefix); }

GcmNonce column_key_wrap_nonce(const NoncePrefix& prefix, uint16_t column_id) {
    GcmNonce nonce = nonce_from_prefix(prefix);
    nonce[8] = 0x01;
    platform::store_le<uint16_t>(nonce, 9, column_id);
    return nonce;
}

Result<RunEncryption> make_run_encryption(KeyView kek, std::span<const EncryptedColumn> columns) {
    SecretKey dek;
    if (auto drawn = fill_random(dek.writable()); !drawn) return fail(std::move(drawn.error()));
    RunEncryption run;
    if (auto drawn = fill_random(std::span(run.nonce_prefix).first<kRandomPrefixBytes>()); !drawn) {
        return fail(std::move(drawn.error()));
    }
    auto cipher = SealingCipher::create(dek.view());
    if (!cipher) return fail(std::move(cipher.error()));
    run.cipher = std::move(*cipher);

    EncryptionDescriptor descriptor;
    descriptor.algo = kEncryptionAlgoAes256Gcm;
    descriptor.nonce_prefix = run.nonce_prefix;
    auto wrapped_dek = wrap_dek(kek, dek.view(), dek_wrap_nonce(run.nonce_prefix));
    if (!wrapped_dek) return fail(std::move(wrapped_dek.error()));
    descriptor.wrapped_dek = std::move(*wrapped_dek);
    descriptor.column_descriptors.reserve(columns.size());
    for (const EncryptedColumn& column : columns) {
        const SecretKey column_key = derive_column_key(kek, column.column_id);
        auto wrapped = wrap_dek(kek, column_key.view(), column_key_wrap_nonce(run.nonce_prefix, column.column_id));
        if (!wrapped) return fail(std::move(wrapped.error()));
        descriptor.column_descriptors.push_back({column.column_id, column.scheme, std::move(*wrapped)});
    }
    run.descriptor = encode_encryption_descriptor(descriptor);
    run.mac_key = hkdf_expand(kek, kRunMacKeyLabel);
    return run;
}

Result<OpenedRunEncryption> open_run_encryption(KeyView kek, std::span<const uint8_t> descriptor_bytes) {
    auto descriptor = decode_encryption_descriptor(descriptor_bytes);
    if (!descriptor) {
        return fail(Error::decryption(fmt::format("bad encryption descriptor: {}", descriptor.error().message)));
    }
    if (descriptor->algo != kEncryptionAlgoAes256Gcm) {
        return fail(Error::decryption(fmt::format("unsupported encryption algo {}", descriptor->algo)));
    }
    auto dek = unwrap_dek(kek, descriptor->wrapped_dek, dek_wrap_nonce(descriptor->nonce_prefix));
    if (!dek) return fail(std::move(dek.error()));
    auto cipher = SealingCipher::create(dek->view());
    if (!cipher) return fail(std::move(cipher.error()));
    return OpenedRunEncryption{std::move(*cipher), descriptor->nonce_prefix};
}

}  // namespace rerazuder::core
