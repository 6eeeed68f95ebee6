#pragma once

// Dropping an external table: its catalog entry goes first, in a catalog
// change published at a new epoch with the ResetExternalTableState record
// (so recovery removes the state directory when it replays the drop), and
// its state directory `_vtab/<name>` second. A crash between the two leaves
// a directory without an entry, never an entry without its state. The
// module is not called here; the SQL layer runs its drop hook.

#include <cstdint>
#include <string>

#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Returns the drop's epoch. In this order: the `ddl` permission (checked
// again after the principal is refreshed); under the commit sequencer an
// epoch reserved, which a failure from here on still uses up; NotFound
// "external table {quoted} not found" for a name no entry has (byte for
// byte); the catalog publication with `hook` (its refusals unchanged);
// then the state directory removed with what it holds: its failure is
// DurableCommit "external table was dropped but connector-state cleanup
// failed: {text}" at the drop's epoch, the drop standing.
Result<std::uint64_t> drop_external_table(const Database& database, const std::string& name,
                                          const DurableWriteHook& hook = {});

}  // namespace rerazuder::core
