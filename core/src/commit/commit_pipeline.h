#pragma once

// The one path by which a transaction's writes become durable and visible.
// A commit is admitted, prepared (values filled, locks taken, validated,
// checked for conflicts, rows built and tables readied) while the "schema"
// barrier keeps table definitions still, then ordered under the sequencer:
// the prepared state re-checked, its epoch and commit timestamp drawn, its
// records appended to the log and synced outside the sequencer (the commit
// point), applied to its tables and its epoch published.
//
// Failures before the commit point leave nothing behind; a failed append
// or sync returns CommitOutcomeUnknown, a failure after the commit point
// DurableCommit, and both poison the database, except a fault at
// "txn.decision.after", which leaves the published commit and the database
// usable.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/src/catalog/materialized_view.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/commit/staged_insert_pack.h"
#include "core/src/commit/trigger_stage.h"
#include "core/src/commit/txn_state.h"
#include "core/src/database/database.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/idempotency/idempotency_record.h"
#include "core/src/memtable/read_point.h"
#include "core/src/security/principal.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

struct CommitSummary {
    std::uint64_t epoch = 0;
    // The row id of every insert of the normalized write set (an update
    // commits as a delete and an insert under a fresh row id), in write
    // order. Empty for a retry the idempotency ledger answered.
    std::vector<std::uint64_t> inserted_row_ids;

    friend bool operator==(const CommitSummary&, const CommitSummary&) = default;
};

// The caller's say over a commit: the scope polled by every step and loop,
// and the hook that runs once just before the epoch is reserved and
// anything is appended; its error ends the commit with nothing written.
struct CommitExecution {
    CancellationScope scope = new_cancellation_scope(std::nullopt);
    DurableWriteHook durable_write_hook;
    // Where trigger writes to external tables go; without one they are
    // refused (the SQL layer supplies it below SERIALIZABLE).
    const ExternalTriggerBridge* external_trigger_bridge = nullptr;
};

// What commit_write_set consumes: the contents of a transaction.
struct CommitInput {
    std::uint64_t txn_id = 0;
    SnapshotStamp snapshot;
    std::vector<StagedWrite> writes;
    // The inserts one write of `writes` stands for, when staging packed them.
    std::unique_ptr<StagedInsertPack> packed_inserts;
    std::vector<ExternalStateWrite> external_states;
    std::vector<MaterializedViewEntry> materialized_views;
    std::optional<Principal> principal;
    bool explicit_principal = false;
    // As the transaction's flushes_after_commit.
    bool flushes_after_commit = false;
    std::optional<types::HlcTimestamp> started_at;
    std::set<std::pair<std::uint64_t, std::uint64_t>> read_set;
    std::set<std::uint64_t> table_reads;
    // None for a commit outside a transaction (it then takes no "schema"
    // barrier of its own).
    std::shared_ptr<TxnStateCell> state;
    std::uint8_t isolation = kSnapshotIsolation;
    // The caller already holds the commit gate shared (a column backfill
    // holds it around its "schema" barrier, which comes after the gate), so
    // the commit does not take it a second time.
    bool commit_gate_held = false;
};

// Commits `txn`: a begin error fails it (Full with that text, Aborted);
// the fault points "txn.prepare.before" and "txn.prepare.after" surround
// the move to Preparing; then its contents are moved out and committed by
// commit_write_set. A failure marks the state aborted by its error
// (mark_aborted_by_error); the transaction is released in every case.
Result<CommitSummary> commit_transaction(CoreTransaction& txn, const CommitExecution* execution = nullptr,
                                         std::optional<IdempotencyRequest> idempotency = std::nullopt);

// The pipeline proper. Refusals of admission and preparation, in order:
// Full "per-open transaction id namespace exhausted; reopen the database"
// (txn id 0), ReadOnlyReplica, the scope, the principal reload's error,
// AuthRequired (authentication required without a principal, or a bound
// principal whose user is gone), the poisoned database's refusal, a closed
// database, the "schema" barrier's wait, the idempotency ledger's refusal,
// NotFound "external table {} not found", the materialized-view entries'
// refusals (admit_view_entries), the auto-increment locks, the trigger
// stage's refusals (while any trigger is enabled: its programs, RAISE, the
// recursion limits, and trigger writes to external tables without the
// execution's bridge), the foreign-key cascades' reads, the key locks, authorization, row security,
// the CHECK and UNIQUE constraints, the foreign keys, conflicts since the
// snapshot, row preparation, table handles and the staging of external
// states (Io). Then the fault point "txn.sequence.before", once the
// "schema" barrier is released. Under the sequencer: Conflict "security
// policy changed during write", the prepared-state checks, the clock's
// refusal, the delta re-check, the view entries' catalog check and
// encoding, the records' size, the hook, Conflict "commit epoch changed
// while sequencer lock was held", the fault point "txn.decision.before".
// Once durable: the external states are published over their `state.json`
// and the view entries installed in the catalog; a failure there is
// DurableCommit and poisons the database.
Result<CommitSummary> commit_write_set(const Database& database, CommitInput input,
                                       const CommitExecution* execution = nullptr,
                                       std::optional<IdempotencyRequest> idempotency = std::nullopt);

}  // namespace rerazuder::core
