#pragma once

#include <compare>
#include <cstdint>

namespace rerazuder::types {

// One reading of a hybrid logical clock. Ordered lexicographically by
// (physical_micros, logical, node_tiebreaker); the all-zero value is the
// smallest.
struct HlcTimestamp {
    std::uint64_t physical_micros = 0;
    std::uint32_t logical = 0;
    std::uint32_t node_tiebreaker = 0;

    friend constexpr auto operator<=>(const HlcTimestamp&, const HlcTimestamp&) = default;
};

}  // namespace rerazuder::types
