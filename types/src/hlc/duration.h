#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace rerazuder::types {

// A span of time as whole seconds plus nanoseconds (always below one second).
// Wider than std::chrono::nanoseconds, so configured limits never overflow.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static constexpr Duration from_micros(std::uint64_t micros) {
        return Duration{micros / 1'000'000, static_cast<std::uint32_t>((micros % 1'000'000) * 1'000)};
    }
    static constexpr Duration from_millis(std::uint64_t millis) {
        return Duration{millis / 1'000, static_cast<std::uint32_t>((millis % 1'000) * 1'000'000)};
    }

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// The short human form: "1.5s", "500ms", "12µs", "7ns". The largest unit the
// value reaches, an exact fraction without trailing zeros, no space before
// the unit.
std::string short_form(Duration d);

}  // namespace rerazuder::types
