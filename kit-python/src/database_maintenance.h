/*
 * Each declaration names the owning class, the method, its access mode, its parameters and its doc
 * text, and the definition stands in database_maintenance.cpp. Parameter order is part of the
 * contract, because the definitions unpack converted arguments by position.
 */
#pragma once

// The Database's maintenance and statistics: flushing, compaction, index
// statistics, reclaiming storage, the integrity check and its repair,
// renaming a table, per-table counters, the spill threshold and the
// history-retention window. Each is one kit call with the interpreter lock
// held; only rename_table needs the kit database to itself.

#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(database, gc, Shared, (), "Reclaim orphaned runs and stale WAL/shadow files; returns the count.");
// A check that fails to run does not raise: the list then holds a single finding with severity
// "error". Only an empty list means that nothing was found.
KITPY_METHOD(database, check, Shared, (), "Verify run footer checksums; returns any integrity issues (JSON strings).");
KITPY_METHOD(database, doctor, Shared, (), "Drop corrupt runs; returns the ids of the runs that were dropped.");
KITPY_METHOD(database, snapshot_epoch, Shared, (),
             "The current visible commit epoch (monotonically increasing version).");
// The value is read as a uint64_t, and the kit may refuse it, in which case the refusal is raised.
KITPY_METHOD(database, set_history_retention_epochs, Shared, ("epochs"), "");
// Apart from building the Python integer, only a closed handle makes this fail, and the same goes
// for earliest_retained_epoch.
KITPY_METHOD(database, history_retention_epochs, Shared, (), "");
KITPY_METHOD(database, earliest_retained_epoch, Shared, (), "");
KITPY_METHOD(database, flush, Shared, (),
             R"(Flush all tables' in-memory writes to durable runs (also enables the
incremental-aggregate fast path).)");
KITPY_METHOD(database, compact_all, Shared, (),
             R"(Compact every table's sorted runs into one clean run so query latency
stays flat. Returns `(compacted, skipped)`. Safe at any time.)");
KITPY_METHOD(database, compact_table, Shared, ("name"),
             R"(Compact a single table by name. Returns `True` if compacted, `False`
if skipped (fewer than 2 runs).)");
// Exclusive goes together with the KitClaim taken in the definition; the other methods here borrow
// the kit database through open_kit and are Shared.
KITPY_METHOD(database, rename_table, Exclusive, ("from", "to"),
             R"(Rename a live table. Fails if `from` does not exist or `to` is already
in use; a no-op when `from == to`. Names beginning with `__kit_` are
reserved for internal tables. The kit schema catalog is also updated
(in memory and persisted) so the new name works end-to-end.)");
KITPY_METHOD(database, analyze, Shared, (),
             R"(Rebuild statistics/metadata for every table's indexes (the engine's
`ANALYZE` equivalent). Safe to run at any time; useful after bulk loads.)");
KITPY_METHOD(database, vacuum, Shared, (),
             R"(Reclaim space across all tables: compact every sorted run, then gc.
Returns the count of reclaimed orphaned runs/files. (Engine `VACUUM`.))");
// The kit call reports no failure, so only the argument or a closed handle can raise.
KITPY_METHOD(database, set_spill_threshold, Shared, ("bytes"), "Set the per-table spill threshold (bytes).");
KITPY_METHOD(database, table_run_count, Shared, ("table"),
             "Number of sorted runs a table currently has (compaction target: 1).");
// hit_rate is hits / (hits + misses), and 0.0 before the first lookup; try_lock_misses is left out
// of it.
KITPY_METHOD(database, table_page_cache_stats, Shared, ("table"),
             R"(Page-cache statistics for a table as a dict
`{hits, misses, try_lock_misses, hit_rate}`.)");
KITPY_METHOD(database, table_memtable_len, Shared, ("table"), "Memtable length (uncommitted staged rows) for a table.");

}  // namespace rerazuder::kitpy
