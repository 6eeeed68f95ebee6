#pragma once

// Validity bitmaps: bit i % 8 (least significant first) of byte i / 8 is set
// when row i holds a value. A row whose byte lies past the end is null.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/value.h"

namespace rerazuder::core {

inline bool validity_bit(std::span<const uint8_t> validity, std::size_t row) {
    const std::size_t byte = row / 8;
    return byte < validity.size() && ((validity[byte] >> (row % 8)) & 1) != 0;
}

inline void set_validity_bit(std::vector<uint8_t>& validity, std::size_t row) {
    validity[row / 8] = static_cast<uint8_t>(validity[row / 8] | (1u << (row % 8)));
}

// A set bit for every value that is not Null.
std::vector<uint8_t> validity_from_values(std::span<const Value> values);
// The first n bits set.
std::vector<uint8_t> all_valid_bitmap(std::size_t n);

}  // namespace rerazuder::core
