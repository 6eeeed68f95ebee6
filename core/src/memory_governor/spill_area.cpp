#include "core/src/memory_governor/spill_area.h"

#include "core/src/memory_governor/spill_cleanup.h"

namespace rerazuder::core {

Result<std::shared_ptr<const SpillArea>> open_spill_area(const DurableDir& root, std::uint64_t global_budget) {
    if (global_budget == 0) return fail(Error::invalid_argument("global spill budget must be nonzero"));
    if (auto cleaned = clean_spill_area(root); !cleaned) return fail(Error::io(std::move(cleaned.error())));
    return std::make_shared<const SpillArea>(global_budget);
}

}  // namespace rerazuder::core
