#pragma once

// Every row a commit logs names a row id the table never used: recovery takes
// a repeated row id in the log for damage, so logging one would leave the
// database unable to open. A new version of a row is a deletion of its id
// plus an insert under a fresh one.

#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Fails with InvalidArgument naming the first staged row whose id is below the
// table's next row id or repeats an earlier staged row's id.
Result<void> check_staged_row_ids_fresh(const TableEngine& table);

}  // namespace rerazuder::core
