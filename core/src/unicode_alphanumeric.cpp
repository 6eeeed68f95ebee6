#include "core/src/unicode_alphanumeric.h"

#include <algorithm>
#include <iterator>

namespace rerazuder::core {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "core/src/unicode_alphanumeric_tables.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t value, const CodePointRange& r) { return value < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

}  // namespace

bool is_unicode_alphabetic(char32_t code_point) { return in_ranges(kAlphabetic, code_point); }
bool is_unicode_numeric(char32_t code_point) { return in_ranges(kNumeric, code_point); }

}  // namespace rerazuder::core
