#pragma once

// After an open has replayed the log into its mounted tables, the counters a
// table's manifest stores (the live-row count and the AUTO_INCREMENT next
// value) may lag behind the rows it now holds. Reconciliation recounts them
// and writes the manifest of each table whose counters changed, and of no
// other, so an open that finds nothing to mend writes nothing.

#include <cstdint>
#include <set>

#include "core/src/database/mounted_tables.h"
#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

struct RecomputedCounters {
    // Seeded past every stored value, or Absent for a table without an
    // AUTO_INCREMENT column (whose engine state is then left as it is).
    AutoIncrement auto_increment;
    std::uint64_t row_count = 0;
    // Whether anything differs from what the engine holds; an AUTO_INCREMENT
    // counter not yet established always does.
    bool changed = false;
};

// The counters `table` should hold: the row count its commits keep
// (live_row_count) and an AUTO_INCREMENT next value past the highest stored
// value, never below the engine's own or 1. Errors: those of the count and
// of the maximum; Full "AUTO_INCREMENT namespace exhausted" when a stored
// value is 2^63-1.
Result<RecomputedCounters> recompute_table_counters(const TableEngine& table);

// Recomputes every mounted table's counters, in ascending table id, before
// changing any; then installs the changed ones and writes those tables'
// manifests at `epoch` (the visible commit epoch), one table locked at a
// time. Other "mounted table {id} vanished during recovery" when a table
// leaves the map meanwhile. A failed manifest write leaves that table's
// engine as it was; tables reconciled before it stay reconciled.
// `trusted`, when given, names tables whose stored counters stand as they
// are: nothing was replayed into them, so their manifest, written with
// their runs, counts them; or the replay counted them after writing their
// rows and raised their counter past each. One whose AUTO_INCREMENT
// counter is not yet established is recounted all the same.
Result<void> reconcile_table_counters(const MountedTables& tables, std::uint64_t epoch,
                                      const std::set<std::uint64_t>* trusted = nullptr);

}  // namespace rerazuder::core
