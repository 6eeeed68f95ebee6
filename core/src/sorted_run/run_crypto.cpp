#include "core/src/sorted_run/run_crypto.h"

#include <algorithm>

#include "core/src/encryption/key_labels.h"
#include "platform/src/hash/hmac_sha256.h"

namespace rerazuder::core {
namespace {

GcmNonce prefixed(const NoncePrefix& prefix) {
    GcmNonce nonce{};
    std::copy_n(prefix.begin(), 8, nonce.begin());
    return nonce;
}

void put_u64_le(platform::HmacSha256& mac, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    mac.update(b);
}

}  // namespace

GcmNonce page_nonce(const NoncePrefix& prefix, uint16_t column_id, uint16_t page_seq) {
    GcmNonce nonce = prefixed(prefix);
    nonce[8] = static_cast<uint8_t>(column_id);
    nonce[9] = static_cast<uint8_t>(column_id >> 8);
    nonce[10] = static_cast<uint8_t>(page_seq);
    nonce[11] = static_cast<uint8_t>(page_seq >> 8);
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
