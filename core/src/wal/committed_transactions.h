#pragma once

// Which transactions of a recovered log committed, and at which epoch: a
// record counts only when its transaction has a TxnCommit record in the
// list; a later TxnCommit of the same transaction replaces an earlier one.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// Transaction id -> commit epoch.
using CommitEpochs = std::unordered_map<uint64_t, uint64_t>;

CommitEpochs committed_epochs(std::span<const WalRecord> records);

}  // namespace rerazuder::core
