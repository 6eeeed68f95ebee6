#include "core/src/columnar/validity.h"

namespace rerazuder::core {

std::vector<uint8_t> validity_from_values(std::span<const Value> values) {
    std::vector<uint8_t> bits((values.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i].is_null()) set_validity_bit(bits, i);
    }
    return bits;
}

std::vector<uint8_t> all_valid_bitmap(std::size_t n) {
    std::vector<uint8_t> bits((n + 7) / 8, 0xFF);
    if (n % 8 != 0) bits.back() = static_cast<uint8_t>((1u << (n % 8)) - 1);
    return bits;
}

}  // namespace rerazuder::core
