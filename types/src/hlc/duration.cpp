#include "types/src/hlc/duration.h"

#include <fmt/format.h>

namespace rerazuder::types {
namespace {

// `whole` followed by `fraction` / `fraction_scale` written exactly, trailing
// zeros dropped; `fraction_scale` is a power of ten.
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, std::uint64_t fraction_scale,
                          const char* unit) {
    if (fraction == 0) {
        return fmt::format("{}{}", whole, unit);
    }
    std::string digits;
    for (std::uint64_t scale = fraction_scale / 10; scale > 0; scale /= 10) {
        digits.push_back(static_cast<char>('0' + (fraction / scale) % 10));
    }
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
    }
    return fmt::format("{}.{}{}", whole, digits, unit);
}

}  // namespace

std::string short_form(Duration d) {
    if (d.secs > 0) {
        return with_fraction(d.secs, d.nanos, 1'000'000'000, "s");
    }
    if (d.nanos >= 1'000'000) {
        return with_fraction(d.nanos / 1'000'000, d.nanos % 1'000'000, 1'000'000, "ms");
    }
    if (d.nanos >= 1'000) {
        return with_fraction(d.nanos / 1'000, d.nanos % 1'000, 1'000, "µs");
    }
    return fmt::format("{}ns", d.nanos);
}

}  // namespace rerazuder::types
