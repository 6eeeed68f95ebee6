/*
 * Builds a table's empty in-memory state and moves a given state into its engine.
 */
#include "core/src/table/table_mem_state.h"

#include <utility>

namespace rerazuder::core {

TableMemState new_table_mem_state() { return {}; }

void share_table_mem_state(TableEngine& table, TableMemState state) {
    table.memtable = std::move(state.memtable);
    table.mutable_run = std::move(state.mutable_run);
    table.primary_key_index = std::move(state.primary_key_index);
    table.key_by_row = std::move(state.key_by_row);
}

ReservoirSample new_reservoir_sample() {
    ReservoirSample sample;
    // Reserved up front, so filling the sample to capacity never reallocates.
    sample.row_ids.reserve(kReservoirCapacity);
    return sample;
}

}  // namespace rerazuder::core
