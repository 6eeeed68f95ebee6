#pragma once

// The in-memory bookkeeping for rows a commit brought in as a whole sorted
// run (a large insert written before the commit point): the rows themselves
// are read from the run, already in the table's run list; only the keys, the
// row sample, the counters and the deletion versions of the rows they
// replace change here.

#include <cstdint>
#include <span>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

// `rows` in run order. A row whose primary key another row owns (an earlier
// row of the table or of the same run) takes the key over: the former owner
// gets a deletion version at `epoch` in the memtable. The next row id rises
// past the rows; secondary indexes are rebuilt over the run on next use.
// Full "row-id namespace exhausted", with nothing changed, when a row id
// lies at or above 2^64 - 2.
Result<void> apply_run_rows(TableEngine& table, std::span<const Row> rows, std::uint64_t epoch,
                            types::HlcTimestamp commit_ts);

}  // namespace rerazuder::core
