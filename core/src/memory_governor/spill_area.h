#pragma once

// The spill area of an open database: "temp/spill" under the root, which holds
// the temporary spill files of one process, and the global budget of the bytes
// spilled there. Opening it removes what an earlier process left behind.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

inline constexpr std::string_view kSpillAreaPath = "temp/spill";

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

// Empties "temp/spill" if it exists, keeping the directory: files are
// removed, sub-directories emptied and removed, and links removed as links
// (their targets are never touched, and they do not fail the open). The
// first failure is returned.
DurableResult<void> clean_spill_area(const DurableDir& root);

}  // namespace rerazuder::core
