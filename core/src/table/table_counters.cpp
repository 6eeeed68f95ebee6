#include "core/src/table/table_counters.h"

#include "core/src/memtable/memtable.h"
#include "core/src/table/mutable_run.h"

namespace rerazuder::core {

uint64_t table_memtable_len(const TableEngine& table) { return memtable_len(table.memory().memtable); }

uint64_t table_mutable_run_len(const TableEngine& table) { return mutable_run_len(table.memory().mutable_run); }

}  // namespace rerazuder::core
