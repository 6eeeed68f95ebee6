#pragma once

// Whether a database's mounted tables hold anything only in memory.

#include <span>

#include "core/src/database/table_handle.h"

namespace rerazuder::core {

// True when no table of `tables` has rows in its memtable or its mutable
// run. The tables are examined in list order, each under its own lock held
// only while its two counts are read; the first that holds rows ends the
// walk (the later ones are not locked). The answer is true of each table
// at the moment it was examined, not of all of them at once.
bool all_tables_flushed(std::span<const MountedTable> tables);

}  // namespace rerazuder::core
