#pragma once

// What the open needs of the lease that reserved and locked its root: the
// pinned root directory, and the check that the reservation still holds once
// the database is built. The lease is handed to the open by value; the open
// keeps it inside the database it builds and lets it go on any failure, so
// the root's registry entries and lock files are released with it.

#include <memory>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

class RootLease {
public:
    virtual ~RootLease() = default;

    // The pinned root directory; nullptr when none was pinned.
    virtual std::shared_ptr<const DurableDir> pinned_root() const = 0;
    // Conflict "database-open reservation changed during initialization"
    // when the root's registry entries no longer belong to this lease.
    virtual Result<void> confirm() const = 0;
};

using RootLeasePtr = std::unique_ptr<RootLease>;

// The pinned root of `lease`, or Other "database root descriptor was not
// pinned".
Result<std::shared_ptr<const DurableDir>> pinned_root_of(const RootLease& lease);

}  // namespace rerazuder::core
