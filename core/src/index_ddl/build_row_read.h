#pragma once

// The rows an index build reads: every applied row's newest version (not
// yet visible ones included: the index must hold every write the table's
// content version counts). In-memory rows are referred to where they lie; a
// run's rows are read from the pages of the build's columns alone, so a
// build never copies a row nor decodes the table's other cells.

#include "core/src/error.h"
#include "core/src/schema/index_def.h"
#include "core/src/table/hidden_index_build.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

Result<BuildRows> read_build_rows(const TableEngine& table, const IndexDef& definition);

}  // namespace rerazuder::core
