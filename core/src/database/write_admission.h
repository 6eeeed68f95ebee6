#pragma once

#include <cstdint>

#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/guards/lifecycle_cell.h"

namespace rerazuder::core {

// Which write is asking: a catalog publication is refused on a read-only
// replica here; every other write was already refused there by its
// permission check.
enum class WriteAdmission : std::uint8_t {
    Write,
    CatalogPublication,
};

// Admits a commit or a catalog change and counts it in flight until the guard
// is dropped. Refused, in this order: ReadOnlyReplica (a catalog publication
// on a replica); the poisoned database's refusal, which names what failed;
// Conflict "database core is not open (lifecycle state: {})"; Full
// "operation counter exhausted".
Result<InflightGuard> admit_write(const DatabaseCore& core, WriteAdmission admission = WriteAdmission::Write);

// A failure past the commit point at `epoch`: poisons the core (flag first,
// then lifecycle) so that nothing applies the commit twice or loses it at the
// next open, and returns CommitOutcomeUnknown with the failure's text.
Error poison_after_commit(const DatabaseCore& core, std::uint64_t epoch, const Error& failure);

}  // namespace rerazuder::core
