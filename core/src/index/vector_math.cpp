#include "core/src/index/vector_math.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/include/codec.h"

namespace rerazuder::core::index {

uint32_t hamming_distance(std::span<const uint8_t> a, const uint8_t* b) {
    const std::size_t n = a.size();
    const uint8_t* pa = a.data();
    uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t wa[4];
        uint64_t wb[4];
        std::memcpy(wa, pa + i, 32);
        std::memcpy(wb, b + i, 32);
        bits += static_cast<uint64_t>(std::popcount(wa[0] ^ wb[0]) + std::popcount(wa[1] ^ wb[1]) +
                                      std::popcount(wa[2] ^ wb[2]) + std::popcount(wa[3] ^ wb[3]));
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t wa;
        uint64_t wb;
        std::memcpy(&wa, pa + i, 8);
        std::memcpy(&wb, b + i, 8);
        bits += static_cast<uint64_t>(std::popcount(wa ^ wb));
    }
    for (; i < n; ++i) bits += static_cast<uint64_t>(std::popcount(static_cast<uint8_t>(pa[i] ^ b[i])));
    return static_cast<uint32_t>(bits);
}

uint64_t block_units(uint64_t count, uint64_t width) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(count, width, &product)) product = std::numeric_limits<uint64_t>::max();
    const uint64_t units = product / 64 + (product % 64 != 0 ? 1 : 0);
    return units == 0 ? 1 : units;
}

void decode_f32_le(std::span<const uint8_t> bytes, std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = std::bit_cast<float>(platform::load_le<uint32_t>(bytes, 4 * i));
    }
}

void append_f32_le(std::span<const float> values, std::vector<uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + 4 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        platform::store_le<uint32_t>(out, at + 4 * i, std::bit_cast<uint32_t>(values[i]));
    }
}

}  // namespace rerazuder::core::index

namespace rerazuder::core::index {

std::vector<uint8_t> to_sign_bits(std::span<const float> vector, uint64_t byte_count) {
    std::vector<uint8_t> out(byte_count, 0);
    const uint64_t n = std::min<uint64_t>(vector.size(), byte_count * 8);
    for (uint64_t i = 0; i < n; ++i) {
        if (vector[i] > 0.0f) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
    }
    return out;
}

}  // namespace rerazuder::core::index
