#pragma once

// Whole-database compaction: every live table, one after another, on the
// caller's thread, each under its own lock (never two at once), each
// compacted and published on its own (compact_mounted_table: what every
// retained epoch sees is kept). One line per table compacted or failed goes
// to standard error: "[compact] {name}: {before} -> {after} runs" or
// "[compact] {name}: compaction failed: {error}".

#include <cstdint>

#include "core/src/database/database.h"
#include "core/src/error.h"

namespace rerazuder::core {

struct DatabaseCompactionOutcome {
    std::uint64_t compacted = 0;
    // Tables with fewer than two runs, and tables whose compaction failed.
    std::uint64_t skipped = 0;

    friend bool operator==(const DatabaseCompactionOutcome&, const DatabaseCompactionOutcome&) = default;
};

// Requires the ddl permission and an open, unpoisoned database; those two
// refusals are the only errors. The live tables are named from the catalog
// once, in its order; a table no longer found counts neither way. A table's
// failure is reported, counted as skipped, and the pass goes on.
Result<DatabaseCompactionOutcome> compact_all(const Database& database);

}  // namespace rerazuder::core
