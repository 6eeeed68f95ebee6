#pragma once

#include <cstdint>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/wal/segment_reader.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// The committed records of the log under the database root `root`, read
// without writing anything, within a record and a byte budget and under a
// cancellation scope. Change capture reads the log through it.
Result<std::vector<WalRecord>> controlled_wal_replay(const DurableDir& root, OptionalKey key,
                                                     const CancellationScope& scope, uint64_t max_records,
                                                     uint64_t max_bytes);

}  // namespace rerazuder::core
