#pragma once

// The spill area of an open database: "temp/spill" under the root and the
// global budget of the bytes spilled there. Opening it removes what an
// earlier process left behind.

#include <cstdint>
#include <memory>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

class SpillArea {
public:
    explicit SpillArea(std::uint64_t global_budget) : global_budget_(global_budget) {}

    std::uint64_t global_budget() const { return global_budget_; }

private:
    const std::uint64_t global_budget_;
};

// InvalidArgument "global spill budget must be nonzero" for a zero budget;
// Io when the leftovers cannot be removed.
Result<std::shared_ptr<const SpillArea>> open_spill_area(const DurableDir& root, std::uint64_t global_budget);

}  // namespace rerazuder::core
