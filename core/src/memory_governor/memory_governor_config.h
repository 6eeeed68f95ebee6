#pragma once

#include <array>
#include <cstdint>

#include "core/src/memory_governor/memory_class.h"

namespace rerazuder::core {

struct MemoryGovernorConfig {
    // Global maximum of reserved bytes.
    std::uint64_t max_bytes = 0;
    // Part of max_bytes that only Replication and NetworkBuffers may use.
    std::uint64_t reserved_floor_bytes = 0;
    // Per-class maximum, indexed by MemoryClass.
    std::array<std::uint64_t, kMemoryClassCount> class_budgets{};
    // Used/max ratios at which pressure levels 1..4 begin; level 1 is the
    // one that rejects low-priority reservations.
    std::array<double, 4> escalation_thresholds{};
    // How far below a threshold the ratio must fall to step down a level.
    double hysteresis = 0;

    // The database's configuration for a total budget of `total_bytes`.
    static MemoryGovernorConfig for_budget(std::uint64_t total_bytes);
};

// The total budget of an open that names none: 1 GiB.
inline constexpr std::uint64_t kDefaultMemoryBudgetBytes = 1ull << 30;

}  // namespace rerazuder::core
