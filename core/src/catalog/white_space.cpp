#include "core/src/catalog/white_space.h"

#include <cstddef>

namespace rerazuder::core {

bool only_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == ' ' || (byte >= 0x09 && byte <= 0x0d)) {
            ++i;
            continue;
        }
        auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        if (byte == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) {
            i += 2;
            continue;
        }
        if (byte == 0xe1 && at(1) == 0x9a && at(2) == 0x80) {
            i += 3;
            continue;
        }
        if (byte == 0xe2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf)) {
            i += 3;
            continue;
        }
        if (byte == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) {
            i += 3;
            continue;
        }
        if (byte == 0xe3 && at(1) == 0x80 && at(2) == 0x80) {
            i += 3;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace rerazuder::core
