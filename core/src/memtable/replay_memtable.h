#pragma once

// The two memtable operations of log replay: a fresh memtable, and the
// insertion of one replayed row version with its size charged.

#include "core/src/memtable/memtable.h"
#include "core/src/row.h"

namespace rerazuder::core {

Memtable new_empty_state();

// Charges 32 bytes plus each cell's estimated size to both byte counters
// (saturating), then inserts the version, which counts its message.
void insert_replayed_row(Memtable& memtable, Row row);

}  // namespace rerazuder::core
