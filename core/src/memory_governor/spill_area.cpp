#include "core/src/memory_governor/spill_area.h"

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"

namespace rerazuder::core {

DurableResult<void> clean_spill_area(const DurableDir& root) {
    auto exists = durable_path_exists(root, kSpillAreaPath);
    if (!exists) return tl::unexpected(exists.error());
    if (!*exists) return {};

    auto spill = open_durable_dir(root, kSpillAreaPath);
    if (!spill) return tl::unexpected(spill.error());
    // Entries are removed through the opened directory, so a leftover link is
    // unlinked as itself and a sub-directory is entered only as a real one.
    return delete_contents_at(spill->handle.get());
}

Result<std::shared_ptr<const SpillArea>> open_spill_area(const DurableDir& root, std::uint64_t global_budget) {
    if (global_budget == 0) return fail(Error::invalid_argument("global spill budget must be nonzero"));
    if (auto cleaned = clean_spill_area(root); !cleaned) return fail(Error::io(std::move(cleaned.error())));
    return std::make_shared<const SpillArea>(global_budget);
}

}  // namespace rerazuder::core
