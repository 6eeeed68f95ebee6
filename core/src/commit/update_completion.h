#pragma once

// A staged update may name only the columns it changes; the commit writes
// it as a deletion plus a new row image, so the columns it left alone must be
// carried over first, or they would be written as missing.

#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"

namespace rerazuder::core {

// Each update gets, for every column its cells lack, the value that column
// held at the snapshot (a column the table's schema no longer has is left
// out); its cells end ascending by column id. An update of a row not visible
// at the snapshot, or of a table that is not mounted, is left as it is (the
// later steps refuse it).
Result<void> complete_updated_rows(const DatabaseCore& core, const SnapshotStamp& snapshot,
                                   std::vector<StagedWrite>& writes, const CancellationScope* cancel);

}  // namespace rerazuder::core
