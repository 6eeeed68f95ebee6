#pragma once

// A transaction's records as the shared log receives them: its operations,
// then its commit timestamp and its commit marker. Refused whole before the
// first frame when one operation cannot fit a frame, so a refused commit
// leaves nothing behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/src/error.h"
#include "core/src/wal/commit_log.h"
#include "core/src/wal/wal.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// Refuses a transaction one of whose operations would not fit a frame, before
// anything of it is written: a refused commit then leaves no frames behind.
Result<void> check_transaction_fits(const Wal& wal, uint64_t txn_id, std::vector<Op>& ops);

// Operations made one at a time as they are appended (make(i) for i below
// count, in order), each within a frame by its maker's limits.
struct LeadingOps {
    std::size_t count = 0;
    std::function<Op(std::size_t)> make;
};

// Appends a data commit's leading operations and then `ops` through
// Wal::append, then its commit timestamp and commit marker; returns the last
// frame's sequence. The caller holds the log lock and has reserved the
// epoch. The first failure stops the append with Failure (the failing step's
// text); a leading operation that would not fit a frame is one, though its
// maker's limits never make one.
CommitLogResult<uint64_t> append_transaction_to_wal(Wal& wal, uint64_t txn_id, uint64_t epoch,
                                                    types::HlcTimestamp commit_ts, std::vector<Op> ops,
                                                    std::vector<AddedRun> added_runs, LeadingOps leading = {});

}  // namespace rerazuder::core
