#pragma once

// The empty in-memory state a table starts with when it is created or
// mounted: the layers writes go into before they reach a run, the key maps,
// and the sample of row ids. They are the table engine's own fields; these
// only build them empty and put them in place.

#include <cstdint>
#include <map>

#include "core/src/memtable/memtable.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/primary_key_index.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

struct TableMemState {
    Memtable memtable;
    MutableRun mutable_run;
    PrimaryKeyIndex primary_key_index;
    std::map<uint64_t, KeyBytes> key_by_row;
};

TableMemState new_table_mem_state();

// Moves the state into the table, replacing its in-memory layers and key
// maps; copies of the table then share it as they share the rest.
void share_table_mem_state(TableEngine& table, TableMemState state);

// No row ids, room for 8192, nothing seen, the fixed generator seed.
ReservoirSample new_reservoir_sample();

}  // namespace rerazuder::core
