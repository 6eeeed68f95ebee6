#pragma once

// The checks both table-recovery passes of an open run over the committed
// records of the shared log: which catalog table a record belongs to and
// whether that table may receive it, whether a recovered row is a valid row
// of its table, the error for an undecodable row batch, and whether a run a
// commit announced is on disk exactly as the log describes it. Nothing here
// writes; every refusal of the log is CorruptWal.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/src/catalog/table_entry.h"
#include "core/src/database/mounted_tables.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/table_recovery.h"
#include "core/src/wal/wal_record.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// What the planning pass knows of a live table before it is mounted.
struct RecoveryPlan {
    Schema schema;
    // Commits at or below it are already in the table's runs; 0 without a
    // manifest.
    uint64_t checkpoint_epoch = 0;
    // Runs the manifest lists as retired: a compaction took their rows over
    // and their files may be gone.
    std::set<RunId> retired_runs;
};

using RecoveryPlans = std::map<uint64_t, RecoveryPlan>;

// The replay pass's table check for a committed record at `commit_epoch`
// (log offset `offset`): the table must be in the catalog and created by
// then; a dropped table must have been dropped after it (a building table of
// CREATE TABLE AS SELECT also at it) and passes without being mounted; a live
// or building table must be mounted.
Result<void> resolve_replay_table(std::span<const CatalogEntry> entries, const MountedTables& mounted,
                                  uint64_t table_id, uint64_t commit_epoch, uint64_t offset);

// The planning pass's twin: the live table's plan, none for a dropped table
// that passes; a building table is refused.
Result<const RecoveryPlan*> resolve_plan_table(std::span<const CatalogEntry> entries, const RecoveryPlans& plans,
                                               uint64_t table_id, uint64_t commit_epoch, uint64_t offset);

// The rows of a committed Put (decode_put_rows) and the row check
// (validate_recovered_row) are the table's: table/table_recovery.h.

// A committed reset of an external table's state must carry its commit epoch.
Result<void> check_external_state_reset(const WalRecord& record, const DdlOp::ResetExternalTableState& reset,
                                        uint64_t commit_epoch);

// The run a commit at `commit_epoch` added, found in the table's `_runs` or
// else in the transaction's spill directory `_txn/<txn_id>`: it must be the
// deferred-epoch run the log describes and its rows must check out.
Result<void> check_spilled_run(const DurableDir& root, uint64_t txn_id, uint64_t commit_epoch, const AddedRun& run,
                               const Schema& schema, std::optional<KeyView> database_key);

// The paths of a table's run file under the root: published in `_runs`, and
// spilled by a transaction before it committed.
std::string published_run_path(uint64_t table_id, RunId run_id);
std::string spilled_run_path(uint64_t table_id, uint64_t txn_id, RunId run_id);

RunId added_run_id(const AddedRun& run);

}  // namespace rerazuder::core
