#pragma once

// The dbstat module: one row of storage figures for every live engine table
// (live rows, sorted runs, memtable rows, columns, bytes on disk) and every
// external table (columns, bytes of its state directory), gathered afresh
// at every scan.

#include <memory>

#include "query/src/modules/module.h"

namespace rerazuder::query::external {

std::shared_ptr<const ExternalModule> make_dbstat_module();

}  // namespace rerazuder::query::external
