#include "core/src/encryption/order_preserving.h"

#include <bit>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/key_labels.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Word i of the code: 0 for a zero byte c, else c plus the sum of c keystream
// bytes expanded from the column key under the label, i and the bytes before
// position i. A longer expansion starts with the shorter one, so for equal
// preceding bytes the word grows strictly with c.
uint16_t ope_word(KeyView column_key, const std::array<uint8_t, 8>& bytes, std::size_t i) {
    const uint8_t c = bytes[i];
    if (c == 0) return 0;
    std::array<uint8_t, kOrderPreservingLabel.size() + 1 + 7> info{};
    std::size_t info_len = 0;
    for (uint8_t b : kOrderPreservingLabel) info[info_len++] = b;
    info[info_len++] = static_cast<uint8_t>(i);
    for (std::size_t j = 0; j < i; ++j) info[info_len++] = bytes[j];

    std::array<uint8_t, 255> keystream{};
    const std::span<uint8_t> stream(keystream.data(), c);
    if (!platform::hkdf_sha256_expand(column_key, std::span(info.data(), info_len), stream)) {
        platform::invariant_failed("at most 255 bytes of HKDF output are asked for");
    }
    uint32_t word = c;
    for (uint8_t b : stream) word += b;
    wipe_bytes(stream);
    return static_cast<uint16_t>(word);
}

}  // namespace

EqualityToken equality_token(KeyView column_key, std::span<const uint8_t> bytes) {
    return platform::hmac_sha256(column_key, bytes);
}

OrderPreservingCode ope_encode_u64(KeyView column_key, uint64_t value) {
    std::array<uint8_t, 8> bytes{};
    platform::store_be<uint64_t>(bytes, 0, value);
    OrderPreservingCode code{};
    for (std::size_t i = 0; i < 8; ++i) {
        const uint16_t word = ope_word(column_key, bytes, i);
        platform::store_be<uint16_t>(code, 2 * i, word);
    }
    return code;
}

uint64_t ope_int64_bits(int64_t value) { return static_cast<uint64_t>(value) ^ kSignBit; }

uint64_t ope_float64_bits(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    return (bits & kSignBit) != 0 ? ~bits : bits ^ kSignBit;
}

std::vector<uint8_t> encrypted_index_key(const ColumnKeyEntry& column, const Value& value,
                                         std::span<const uint8_t> value_encoding) {
    if (column.scheme == kColumnKeySchemeOrderPreserving) {
        if (value.kind() == ValueKind::Int64) {
            const OrderPreservingCode code = ope_encode_u64(column.key.view(), ope_int64_bits(value.as_int64()));
            return {code.begin(), code.end()};
        }
        if (value.kind() == ValueKind::Float64) {
            const OrderPreservingCode code =
                ope_encode_u64(column.key.view(), ope_float64_bits(value.as_float64()));
            return {code.begin(), code.end()};
        }
    }
    const EqualityToken token = equality_token(column.key.view(), value_encoding);
    return {token.begin(), token.end()};
}

}  // namespace rerazuder::core
