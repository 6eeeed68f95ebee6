#pragma once

// The per-run encryption rules: page and envelope nonces, the metadata MAC
// over header, directory and descriptor, and opening a stored page.

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/encryption/run_encryption.h"
#include "core/src/error.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

// Prefix bytes 0..8, then the column id and the page sequence, each u16 LE.
GcmNonce page_nonce(const NoncePrefix& prefix, uint16_t column_id, uint16_t page_seq);
// Prefix bytes 0..8, then FF FF FF FF.
GcmNonce stats_envelope_nonce(const NoncePrefix& prefix);

// HMAC-SHA256 under the run MAC key over the MAC label and the three
// encodings, each preceded by its length as u64 LE.
platform::Sha256Digest compute_run_metadata_mac(KeyView mac_key, std::span<const uint8_t> header,
                                                std::span<const uint8_t> directory,
                                                std::span<const uint8_t> descriptor);

// The page's codec bytes: a copy when its column is not sealed, otherwise
// the opened bytes. Failures: Decryption "encrypted page but no cipher" or
// the cipher's "aes decrypt: {}".
Result<std::vector<uint8_t>> decrypt_page(const OpenedRunEncryption* encryption, uint16_t column_id,
                                          uint64_t page_index, bool encrypted, std::span<const uint8_t> stored);

}  // namespace rerazuder::core
