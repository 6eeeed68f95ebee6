#include "platform/src/hash/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#include "platform/src/binary_codec.h"

namespace rerazuder::platform {

namespace {

constexpr uint32_t kPolynomialReflected = 0x82F63B78;

// Slicing-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomialReflected : 0);
        t[0][b] = crc;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
    return t;
}

constexpr Tables kTables = make_tables();

uint64_t load_le64(const uint8_t* p) { return load_le<uint64_t>(std::span<const uint8_t>(p, 8)); }

#if defined(__x86_64__)
// The hardware path runs three lanes of kLaneBytes side by side: one lane's
// instructions each wait on the one before, three keep the unit busy. Each
// lane's CRC register is then carried over the lanes after it by
// multiplying it by x^(8 * kLaneBytes): a linear map of its 32 bits, taken a
// byte at a time from kLaneShift.
constexpr size_t kLaneBytes = 512;

using ShiftTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr ShiftTables make_lane_shift() {
    // The register bit i becomes after kLaneBytes zero bytes.
    std::array<uint32_t, 32> basis{};
    for (int i = 0; i < 32; ++i) {
        uint32_t crc = uint32_t{1} << i;
        for (size_t z = 0; z < kLaneBytes; ++z) crc = (crc >> 8) ^ kTables[0][crc & 0xFF];
        basis[static_cast<size_t>(i)] = crc;
    }
    ShiftTables t{};
    for (size_t k = 0; k < 4; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t shifted = 0;
            for (size_t bit = 0; bit < 8; ++bit) {
                if ((b >> bit) & 1) shifted ^= basis[8 * k + bit];
            }
            t[k][b] = shifted;
        }
    }
    return t;
}

constexpr ShiftTables kLaneShift = make_lane_shift();

uint32_t shift_over_lane(uint32_t crc) {
    return kLaneShift[0][crc & 0xFF] ^ kLaneShift[1][(crc >> 8) & 0xFF] ^ kLaneShift[2][(crc >> 16) & 0xFF] ^
           kLaneShift[3][crc >> 24];
}

__attribute__((target("sse4.2"))) uint32_t extend_sse42(uint32_t crc, const uint8_t* p, size_t n) {
    uint64_t state = ~crc;
    for (; n >= 3 * kLaneBytes; p += 3 * kLaneBytes, n -= 3 * kLaneBytes) {
        uint64_t second = 0;
        uint64_t third = 0;
        for (size_t i = 0; i < kLaneBytes; i += 8) {
            uint64_t words[3];
            std::memcpy(&words[0], p + i, 8);
            std::memcpy(&words[1], p + kLaneBytes + i, 8);
            std::memcpy(&words[2], p + 2 * kLaneBytes + i, 8);
            state = _mm_crc32_u64(state, words[0]);
            second = _mm_crc32_u64(second, words[1]);
            third = _mm_crc32_u64(third, words[2]);
        }
        const uint32_t joined = shift_over_lane(shift_over_lane(static_cast<uint32_t>(state)) ^
                                                static_cast<uint32_t>(second)) ^
                                static_cast<uint32_t>(third);
        state = joined;
    }
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        state = _mm_crc32_u64(state, word);
    }
    auto state32 = static_cast<uint32_t>(state);
    for (; n > 0; ++p, --n) state32 = _mm_crc32_u8(state32, *p);
    return ~state32;
}

bool detect_sse42() {
    // Explicit init: the answer may be wanted by another static initializer.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}
#endif

}  // namespace

namespace detail {

uint32_t crc32c_extend_table(uint32_t crc, std::span<const uint8_t> data) {
    uint32_t state = ~crc;
    const uint8_t* p = data.data();
    size_t n = data.size();
    for (; n >= 8; p += 8, n -= 8) {
        const uint64_t word = load_le64(p) ^ state;
        state = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^
                kTables[5][(word >> 16) & 0xFF] ^ kTables[4][(word >> 24) & 0xFF] ^
                kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
                kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
    }
    for (; n > 0; ++p, --n) state = (state >> 8) ^ kTables[0][(state ^ *p) & 0xFF];
    return ~state;
}

bool crc32c_hardware_available() {
#if defined(__x86_64__)
    static const bool available = detect_sse42();
    return available;
#else
    return false;
#endif
}

uint32_t crc32c_extend_hardware(uint32_t crc, std::span<const uint8_t> data) {
#if defined(__x86_64__)
    return extend_sse42(crc, data.data(), data.size());
#else
    return crc32c_extend_table(crc, data);
#endif
}

}  // namespace detail

uint32_t crc32c_extend(uint32_t crc, std::span<const uint8_t> data) {
    if (detail::crc32c_hardware_available()) return detail::crc32c_extend_hardware(crc, data);
    return detail::crc32c_extend_table(crc, data);
}

uint32_t crc32c(std::span<const uint8_t> data) { return crc32c_extend(0, data); }

}  // namespace rerazuder::platform
