#pragma once

// Index keys of encrypted columns. The plaintext never reaches the index:
// a cell becomes either an equality token (exact lookups only) or an
// order-preserving code whose bytes compare in the order of the values, so a
// range index can be built and searched over them. Both are keyed by the
// column's own key.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/value.h"

namespace rerazuder::core {

using EqualityToken = std::array<uint8_t, 32>;
// Eight big-endian 16-bit words, one per byte of the encoded value.
using OrderPreservingCode = std::array<uint8_t, 16>;

// HMAC-SHA256 under the column key.
EqualityToken equality_token(KeyView column_key, std::span<const uint8_t> bytes);

// Codes compare bytewise exactly as the values compare; 0 encodes to zeros.
OrderPreservingCode ope_encode_u64(KeyView column_key, uint64_t value);

// The unsigned values that order as the signed integers and the doubles do
// (negative before positive; for doubles -0.0 just before +0.0 and the NaNs
// at the two ends by their bits).
uint64_t ope_int64_bits(int64_t value);
uint64_t ope_float64_bits(double value);

// The index key of one cell of an encrypted column: an order-preserving code
// for an Int64 or Float64 cell of an order-preserving column, otherwise the
// equality token over `value_encoding`, the index layer's byte encoding of
// the value.
std::vector<uint8_t> encrypted_index_key(const ColumnKeyEntry& column, const Value& value,
                                         std::span<const uint8_t> value_encoding);

}  // namespace rerazuder::core
