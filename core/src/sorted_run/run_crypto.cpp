#include "core/src/sorted_run/run_crypto.h"

#include <algorithm>
#include <array>

#include "core/src/encryption/key_labels.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

GcmNonce prefixed(const NoncePrefix& prefix) {
    GcmNonce nonce{};
    std::copy_n(prefix.begin(), 8, nonce.begin());
    return nonce;
}

void put_u64_le(platform::HmacSha256& mac, uint64_t v) {
    std::array<uint8_t, 8> b;
    platform::store_le<uint64_t>(b, 0, v);
    mac.update(b);
}

}  // namespace

GcmNonce page_nonce(const NoncePrefix& prefix, uint16_t column_id, uint16_t page_seq) {
    GcmNonce nonce = prefixed(prefix);
    platform::store_le<uint16_t>(nonce, 8, column_id);
    platform::store_le<uint16_t>(nonce, 10, page_seq);
    return nonce;
}

GcmNonce stats_envelope_nonce(const NoncePrefix& prefix) {
    GcmNonce nonce = prefixed(prefix);
    std::fill(nonce.begin() + 8, nonce.end(), 0xFF);
    return nonce;
}

platform::Sha256Digest compute_run_metadata_mac(KeyView mac_key, std::span<const uint8_t> header,
                                                std::span<const uint8_t> directory,
                                                std::span<const uint8_t> descriptor) {
    platform::HmacSha256 mac(mac_key);
    mac.update(kRunMetadataMacLabel);
    for (std::span<const uint8_t> part : {header, directory, descriptor}) {
        put_u64_le(mac, part.size());
        mac.update(part);
    }
    return mac.finish();
}

Result<std::vector<uint8_t>> decrypt_page(const OpenedRunEncryption* encryption, uint16_t column_id,
                                          uint64_t page_index, bool encrypted, std::span<const uint8_t> stored) {
    if (!encrypted) return std::vector<uint8_t>(stored.begin(), stored.end());
    if (!encryption || !encryption->cipher) return fail(Error::decryption("encrypted page but no cipher"));
    return encryption->cipher->decrypt(
        page_nonce(encryption->nonce_prefix, column_id, static_cast<uint16_t>(page_index)), stored);
}

}  // namespace rerazuder::core
