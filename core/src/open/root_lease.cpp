/*
 * Turns a lease's null pinned root into an error, so a successful result holds a non-null
 * directory.
 */
#include "core/src/open/root_lease.h"

namespace rerazuder::core {

Result<std::shared_ptr<const DurableDir>> pinned_root_of(const RootLease& lease) {
    std::shared_ptr<const DurableDir> root = lease.pinned_root();
    if (!root) return fail(Error::other("database root descriptor was not pinned"));
    return root;
}

}  // namespace rerazuder::core
