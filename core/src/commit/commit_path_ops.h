#pragma once

// Operations that recovery and the commit's foreign-key cascade preparation
// run over shared state: whether a committed run still needs installing, and
// which staged cell writes are still to be handled.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// The flushed epoch of a mounted table, read under the table's lock; none
// when the table is not mounted.
using FlushedEpochLookup = std::function<std::optional<uint64_t>(uint64_t table_id)>;

// A run of a commit at `commit_epoch` is installed only into a mounted table
// whose last checkpoint lies before that commit.
bool added_run_needs_install(const FlushedEpochLookup& flushed_epoch_of, uint64_t commit_epoch, const AddedRun& run);

struct PendingCellWrite {
    uint64_t position = 0;
    uint64_t table_id = 0;
    uint64_t row_id = 0;
    std::vector<Cell> cells;

    bool operator==(const PendingCellWrite&) const = default;
};

// The inserts and updates (an insert with row id 0) whose position (counted from
// `first_position`, one per write) is not yet handled, in write order.
std::vector<PendingCellWrite> collect_pending_cell_writes(std::span<const StagedWrite> writes,
                                                          const std::set<uint64_t>& handled, uint64_t first_position);

}  // namespace rerazuder::core
