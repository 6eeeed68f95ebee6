#pragma once

// The parts of a database that the open derives from what it recovered, and
// the close of a database: the commit timestamps the log holds, the clock
// reading the open must stay above, and the orderly release of the root.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "core/src/database/database.h"
#include "core/src/error.h"
#include "core/src/wal/wal_record.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// Commit epoch -> commit timestamp of every committed transaction of
// `records` that logged its commit time (the newest 10,000 epochs; a commit
// without a commit-time record gets none). A timestamp's physical part is the
// logged time in microseconds, its logical part and node 0.
std::map<std::uint64_t, types::HlcTimestamp> commit_timestamps_from_log(std::span<const WalRecord> records);

// The newest commit timestamp `records` mention (commit-time records and the
// commit timestamps of idempotency keys); none when they mention none. The
// open advances its clock past it, so a clock that stepped back across a
// restart never stamps a commit or a read below a recovered version.
std::optional<types::HlcTimestamp> newest_recovered_timestamp(std::span<const WalRecord> records);

// Closes the database `database` holds: its background index builds are
// cancelled and their threads waited for (a build cancelled after its
// publication ends Failed with the index live), no new operation is admitted
// (draining), the operations in flight are waited for, and the handle is
// released, which releases the core with its tables, log and, last, the
// root's lease, so the root may be opened again at once. DatabaseBusy when
// other handles of the database or its core are alive (nothing changes then;
// `database` keeps its handle); Conflict "database core is not open
// (lifecycle state: {})" when the database is not open (a poisoned database
// is released all the same: a later open recovers it).
Result<void> close_database(std::shared_ptr<Database>& database);

}  // namespace rerazuder::core
