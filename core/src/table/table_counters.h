#pragma once

// How many row versions a table holds in memory, as its statistics report
// them: entries of the active layer plus every frozen layer, deletion
// markers included.

#include <cstdint>

#include "core/src/table/table_engine.h"

namespace rerazuder::core {

uint64_t table_memtable_len(const TableEngine& table);

uint64_t table_mutable_run_len(const TableEngine& table);

}  // namespace rerazuder::core
