#include "core/src/commit/commit_pipeline.h"

#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/principal_refresh.h"
#include "core/src/commit/commit_application.h"
#include "core/src/commit/commit_records.h"
#include "core/src/commit/commit_table_handles.h"
#include "core/src/commit/commit_validation.h"
#include "core/src/commit/conflict_keys.h"
#include "core/src/commit/conflict_validation.h"
#include "core/src/commit/constraint_stage.h"
#include "core/src/commit/external_state_commit.h"
#include "core/src/commit/generated_embeddings.h"
#include "core/src/commit/prepared_state.h"
#include "core/src/commit/row_preparation.h"
#include "core/src/commit/spill_staging.h"
#include "core/src/commit/staged_runs.h"
#include "core/src/commit/trigger_stage.h"
#include "core/src/commit/view_entries_commit.h"
#include "core/src/commit/write_set_locks.h"
#include "core/src/database/transaction_locks.h"
#include "core/src/database/write_admission.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/epochs/commit_routine.h"
#include "core/src/epochs/committed_write_index.h"
#include "core/src/fault_point_error.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "core/src/locks/lock_manager.h"
#include "platform/include/memory.h"

namespace rerazuder::core {

namespace {

class IdempotencyReservation {
public:
    IdempotencyReservation(std::shared_ptr<IdempotencyLedger> ledger, IdempotencyRequest request)
        : ledger_(std::move(ledger)), request_(std::move(request)) {}
    IdempotencyReservation(const IdempotencyReservation&) = delete;
    IdempotencyReservation& operator=(const IdempotencyReservation&) = delete;
    // Dropped armed, the reservation leaves the ledger (a failed save leaves
    // it to the next open, which finds no commit for it in the log).
    ~IdempotencyReservation();

    const IdempotencyRequest& request() const { return request_; }

    // Records the durable commit's outcome and disarms: the key is now the
    // commit's, whether or not the ledger file could be written (the ledger
    // keeps the outcome in memory, and the log carries the key for the next
    // open).
    Result<void> record_committed(std::uint64_t txn_id, std::uint64_t epoch, types::HlcTimestamp commit_ts);

private:
    std::shared_ptr<IdempotencyLedger> ledger_;
    IdempotencyRequest request_;
    bool armed_ = true;
};

IdempotencyReservation::~IdempotencyReservation() {
    if (armed_) (void)ledger_->release_reservation(request_);
}

Result<void> IdempotencyReservation::record_committed(std::uint64_t txn_id, std::uint64_t epoch,
                                                      types::HlcTimestamp commit_ts) {
    armed_ = false;
    return ledger_->record_committed(request_, txn_id, epoch, commit_ts);
}

// Gives back every transaction lock of the commit when it returns, however
// it returns.
class TransactionLocks {
public:
    TransactionLocks(std::shared_ptr<LockManager> locks, std::uint64_t txn_id)
        : locks_(std::move(locks)), txn_id_(txn_id) {}
    TransactionLocks(const TransactionLocks&) = delete;
    TransactionLocks& operator=(const TransactionLocks&) = delete;
    ~TransactionLocks() { locks_->release_transaction_locks(txn_id_); }

private:
    std::shared_ptr<LockManager> locks_;
    std::uint64_t txn_id_;
};

// Everything preparation hands the sequencer stage.
struct PreparedCommit {
    std::vector<StagedWrite> writes;
    PreparedWrites prepared;
    std::map<std::uint64_t, TableHandle> table_handles;
    WrittenTableSchemas schemas;
    ConflictCheck conflicts;
    RecordedConflictKeys recorded_keys;
    // Per table, its prepared inserts' row ids: the commit's inserted row
    // ids are listed once it is logged, when a large load's records no
    // longer stand beside them.
    std::map<std::uint64_t, std::vector<std::uint64_t>> prepared_row_ids;
    // The writes' inserts, kept for those ids once the records took the
    // write list.
    std::vector<InsertStretch> insert_stretches;
    std::vector<StagedExternalState> external_states;
    std::vector<ViewCommitEntry> views;
    // Declared before the moves, so that a failed commit moves its run files
    // back before its staging directories can be reclaimed.
    SpilledInserts spilled;
    std::optional<MovedRuns> moved_runs;
};

// Admission: the principal brought in line with the catalog. Returns the
// security version the commit is judged under.
Result<std::uint64_t> admit_principal(const Database& database, CommitInput& input) {
    DatabaseCatalog& catalog = database.core().catalog();
    if (auto reloaded = reload_principal(database.core().root(), catalog, database.session_principal(),
                                         *database.auth_state(), catalog.published_security_version());
        !reloaded) {
        return fail(std::move(reloaded.error()));
    }
    const std::uint64_t security_version = catalog.security_version();
    if (database.auth_state()->require_auth() && !input.principal) return fail(Error::auth_required());
    if (input.explicit_principal || (input.principal && input.principal->user_id != 0)) {
        if (!input.principal) return fail(Error::auth_required());
        std::optional<Principal> resolved = resolve_principal(catalog, *input.principal);
        if (!resolved) return fail(Error::auth_required());
        input.principal = std::move(resolved);
    }
    return security_version;
}

// Preparation, with the "schema" barrier held by the caller.
Result<PreparedCommit> prepare_commit(const Database& database, CommitInput& input,
                                      const std::optional<TriggerGenerationDigest>& digest,
                                      const CancellationScope* cancel, const ExternalTriggerBridge* bridge) {
    DatabaseCore& core = database.core();
    if (input.packed_inserts) {
        // Packed inserts go to their run unread when no step before the
        // spill reads them; else they are listed again, as staged. Their
        // keys are not locked one by one: the table's key space is.
        bool as_run = false;
        core.catalog().read([&](const Catalog& catalog) {
            as_run = packed_inserts_commit_as_run(catalog, input.writes, *input.packed_inserts, digest.has_value());
        });
        if (as_run) {
            if (auto locked = acquire_transaction_lock(*core.lock_manager(), input.txn_id,
                                                       key_space_lock_target(input.packed_inserts->table_id()), true,
                                                       cancel);
                !locked) {
                return fail(std::move(locked.error()));
            }
        } else {
            unpack_staged_inserts(input.writes, *input.packed_inserts);
            input.packed_inserts.reset();
        }
    }
    input.external_states = keep_last_external_states(std::move(input.external_states));
    if (auto known = note_external_tables(core.catalog(), input.external_states); !known) {
        return fail(std::move(known.error()));
    }
    auto views = admit_view_entries(core.catalog(), std::move(input.materialized_views), cancel);
    if (!views) return fail(std::move(views.error()));
    if (auto assigned = assign_auto_increment_values(core, input.txn_id, input.writes, cancel); !assigned) {
        return fail(std::move(assigned.error()));
    }
    // The triggers' writes join the write set here, so every later step
    // covers them like the transaction's own. The engine's own commits carry
    // no external trigger bridge.
    if (digest) {
        if (auto fired = run_commit_triggers(database, input.txn_id, input.writes, input.snapshot, bridge,
                                             input.external_states, cancel);
            !fired) {
            return fail(std::move(fired.error()));
        }
        if (auto assigned = assign_auto_increment_values(core, input.txn_id, input.writes, cancel); !assigned) {
            return fail(std::move(assigned.error()));
        }
    }
    // Once the triggers had their say: each external table's last change,
    // its table's creation epoch noted for the sequencer.
    input.external_states = keep_last_external_states(std::move(input.external_states));
    auto created_epochs = note_external_tables(core.catalog(), input.external_states);
    if (!created_epochs) return fail(std::move(created_epochs.error()));

    // Cascaded writes are staged before the write set is locked and
    // authorized, so those steps cover them like the transaction's own.
    auto constraints = prepare_constraint_writes(core, input.writes, input.snapshot, cancel);
    if (!constraints) return fail(std::move(constraints.error()));
    auto key_locks = lock_unique_keys(core, input.txn_id, input.writes, input.snapshot, cancel);
    if (!key_locks) return fail(std::move(key_locks.error()));
    if (auto allowed = authorize_write_set(database, input.writes, input.principal, cancel); !allowed) {
        return fail(std::move(allowed.error()));
    }
    if (auto allowed = check_write_row_security(database, input.writes, input.snapshot.epoch, input.principal, cancel);
        !allowed) {
        return fail(std::move(allowed.error()));
    }
    if (auto generated = generate_column_embeddings(database, input.writes, cancel); !generated) {
        return fail(std::move(generated.error()));
    }
    if (auto kept = check_commit_constraints(core, *constraints, input.writes, input.snapshot, cancel); !kept) {
        return fail(std::move(kept.error()));
    }

    PreparedCommit out;
    auto normalized = normalize_updates(std::move(input.writes), cancel);
    if (!normalized) return fail(std::move(normalized.error()));
    out.writes = std::move(*normalized);

    // The write keys are made once the large inserts are runs, from the
    // runs' key bytes, unless a key needs the cells the runs no longer keep:
    // a million-row load's keys are not held beside its staged rows.
    Result<PackedConflictKeys> write_keys = PackedConflictKeys{};
    bool keys_from_runs = false;
    core.catalog().read([&](const Catalog& catalog) {
        keys_from_runs = write_keys_from_runs(catalog, out.writes);
        if (!keys_from_runs) write_keys = write_conflict_keys(catalog, out.writes, input.external_states, cancel);
    });
    if (!write_keys) return fail(std::move(write_keys.error()));

    // The handles first: a large insert is written as a run only when it
    // takes over no key, which the loaded primary-key index tells.
    auto handles = prepare_table_handles(core, out.writes, cancel);
    if (!handles) return fail(std::move(handles.error()));
    out.table_handles = std::move(*handles);
    auto spilled = write_large_inserts(core, input.txn_id, out.writes, out.table_handles, cancel,
                                       input.packed_inserts.get(), input.flushes_after_commit);
    if (!spilled) return fail(std::move(spilled.error()));
    out.spilled = std::move(*spilled);
    if (keys_from_runs) {
        // The inserts a run covers are left without cells: theirs come from
        // the run.
        core.catalog().read([&](const Catalog& catalog) {
            write_keys = write_conflict_keys(catalog, out.writes, input.external_states, cancel);
        });
        for (const StagedRun& run : out.spilled.runs) {
            if (!write_keys) break;
            auto keys = run_conflict_keys(run.table_id, run.keys, cancel);
            if (!keys) return fail(std::move(keys.error()));
            if (write_keys->empty()) {
                *write_keys = std::move(*keys);
            } else {
                write_keys->append(*keys);
            }
        }
        if (!write_keys) return fail(std::move(write_keys.error()));
    }
    auto conflicts = prevalidate_conflicts(core.committed_writes(), *core.epoch_pins(), input.snapshot.epoch,
                                           read_conflict_keys(input.isolation, input.read_set, input.table_reads),
                                           std::move(*write_keys), parent_key_conflicts(*key_locks));
    if (!conflicts) return fail(std::move(conflicts.error()));
    out.conflicts = std::move(*conflicts);
    auto prepared = prepare_rows(core, out.writes, input.snapshot, cancel, out.spilled.tables);
    if (!prepared) return fail(std::move(prepared.error()));
    out.prepared = std::move(*prepared);
    // Once a large load's staged rows are packed and freed: making the
    // recorded keys unpacks the write keys for a while.
    out.recorded_keys = out.conflicts.recorded_keys();
    core.catalog().read(
        [&](const Catalog& catalog) { out.schemas = written_table_schemas(catalog, out.table_handles); });
    auto moved = move_staged_runs(out.spilled.runs);
    if (!moved) return fail(std::move(moved.error()));
    out.moved_runs.emplace(std::move(*moved));
    out.prepared_row_ids = prepared_row_ids(out.prepared);
    auto staged = stage_external_states(core.root(), input.txn_id, std::move(input.external_states), *created_epochs,
                                        cancel);
    if (!staged) return fail(std::move(staged.error()));
    out.external_states = std::move(*staged);
    out.views = std::move(*views);
    return out;
}

// The key a keyed commit carries into the log, so the next open knows the
// key committed even when the ledger file was not written.
Op idempotency_key_op(const IdempotencyRequest& request, types::HlcTimestamp commit_ts) {
    Op::IdempotencyKey key;
    key.owner = request.owner;
    key.key = request.key;
    key.fingerprint = request.fingerprint;
    if (request.ttl) key.ttl_micros = duration_micros(*request.ttl);
    key.commit_ts = commit_ts;
    return Op{std::move(key)};
}

void keep_first(Result<void>& first, Result<void> next) {
    if (first && !next) first = std::move(next);
}

// The rest of the commit: ordered under the sequencer, made durable, applied and
// published. Security DDL waits for the commit to be durable.
Result<CommitSummary> sequence_and_publish(const Database& database, const CommitInput& input,
                                           PreparedCommit& prepared, IdempotencyReservation* reservation,
                                           std::uint64_t security_version,
                                           const std::optional<TriggerGenerationDigest>& digest,
                                           const CommitExecution* execution) {
    DatabaseCore& core = database.core();
    const CancellationScope* cancel = execution != nullptr ? &execution->scope : nullptr;
    DatabaseCatalog& catalog = core.catalog();
    CommitPublicationHold publication(catalog.publication_lock(), !prepared.views.empty());
    if (catalog.security_version() != security_version) {
        return fail(Error::conflict("security policy changed during write"));
    }
    std::unique_lock sequencer(core.commit_sequencer());
    if (auto unchanged = check_prepared_state(core, prepared.table_handles, prepared.schemas,
                                              prepared.external_states, prepared.views, digest);
        !unchanged) {
        return fail(std::move(unchanged.error()));
    }
    const std::uint64_t expected_epoch = core.visibility()->reserved_epoch() + 1;
    auto commit_ts = draw_commit_timestamp(*core.clock(), input.started_at);
    if (!commit_ts) return fail(std::move(commit_ts.error()));
    std::uint64_t spilled_bytes = 0;
    auto spilled_records = stamp_spilled_rows(prepared.spilled.runs, expected_epoch, spilled_bytes, cancel);
    if (!spilled_records) return fail(std::move(spilled_records.error()));

    CommitSteps steps;
    steps.txn_id = input.txn_id;
    steps.commit_ts = *commit_ts;
    std::optional<std::vector<TableApply>> plan;
    steps.records = [&](std::uint64_t epoch) -> Result<TransactionRecords> {
        // The spilled rows were encoded for the epoch expected then.
        if (epoch != expected_epoch) return fail(Error::conflict("commit epoch changed while sequencer lock was held"));
        if (auto rechecked = recheck_conflicts_at_sequencer(core.committed_writes(), prepared.conflicts);
            !rechecked) {
            return fail(std::move(rechecked.error()));
        }
        prepared.conflicts.release_checked_keys();
        if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
        prepared.insert_stretches = insert_stretches_of(prepared.writes);
        auto records = build_commit_records(std::move(prepared.writes), prepared.prepared, prepared.table_handles,
                                            epoch, prepared.spilled.tables);
        if (!records) return fail(std::move(records.error()));
        append_external_state_records(prepared.external_states, records->ops);
        if (auto logged = append_view_entry_records(catalog, prepared.views, epoch, records->ops); !logged) {
            return fail(std::move(logged.error()));
        }
        if (reservation) records->ops.push_back(idempotency_key_op(reservation->request(), *commit_ts));
        plan.emplace(std::move(records->plan));
        // The spilled rows come first in the commit's records, each made as
        // it is appended.
        return TransactionRecords{std::move(records->ops), added_runs_of(prepared.spilled.runs),
                                  LeadingOps{spilled_records->size(),
                                             [&](std::size_t i) { return spilled_records->take(i); }}};
    };
    steps.ready = [&]() -> Result<void> {
        if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
        if (execution != nullptr && execution->durable_write_hook) return execution->durable_write_hook();
        return {};
    };
    // The decision point.
    steps.before_append = [&](std::uint64_t) -> Result<void> {
        if (auto reached = consult_fault_point("txn.decision.before"); !reached) return reached;
        if (input.state) (void)transition_txn_state(*input.state, txn_state::Committing{});
        if (prepared.moved_runs) finish_staged_run_moves(*prepared.moved_runs);
        return {};
    };
    steps.appended = [&](std::uint64_t epoch) {
        // The spilled records' buffers, freed as each was appended, are
        // handed back to the system: the allocator would keep the last ones
        // resident through the rest of the commit.
        if (spilled_records->size() != 0) platform::hand_back_freed_memory();
        core.committed_writes().record(std::move(prepared.recorded_keys), epoch);
    };
    steps.after_durable = [&](const CommitReceipt& receipt) -> Result<void> {
        publication.release_when_durable();
        Result<void> post_commit;
        if (reservation) {
            if (auto recorded = reservation->record_committed(input.txn_id, receipt.epoch, receipt.commit_ts);
                !recorded) {
                post_commit = fail(Error::other(
                    fmt::format("idempotency record was not durable: {}", recorded.error().message())));
            }
        }
        keep_first(post_commit, apply_commit_to_tables(*plan, prepared.table_handles, receipt.epoch,
                                                       receipt.commit_ts, prepared.spilled.runs));
        keep_first(post_commit, publish_external_states(prepared.external_states));
        keep_first(post_commit, install_view_entries(database, prepared.views, receipt.epoch));
        publication.release();
        return post_commit;
    };
    steps.published = [&](std::uint64_t epoch) {
        if (const auto& notifier = core.table_commit_services()->notifier; notifier) {
            for (const TableApply& table : *plan) notifier->epoch_published(table.table_id, epoch);
        }
    };
    auto receipt = run_commit(core.commit_services(), sequencer, std::nullopt, steps);
    if (!receipt) return fail(std::move(receipt.error()));
    const std::uint64_t epoch = receipt->epoch;
    if (input.state) (void)transition_txn_state(*input.state, txn_state::Committed{*receipt});
    if (auto reached = consult_fault_point("txn.decision.after"); !reached) {
        return fail(Error::durable_commit(epoch, reached.error().message()));
    }
    return CommitSummary{epoch, collect_inserted_row_ids(prepared.insert_stretches, prepared.prepared_row_ids,
                                                         staged_run_row_ids(prepared.spilled.runs))};
}

}  // namespace

Result<CommitSummary> commit_write_set(const Database& database, CommitInput input, const CommitExecution* execution,
                                       std::optional<IdempotencyRequest> idempotency) {
    DatabaseCore& core = database.core();
    const CancellationScope* cancel = execution != nullptr ? &execution->scope : nullptr;

    // Admission.
    if (input.txn_id == 0) return fail(Error::full("per-open transaction id namespace exhausted; reopen the database"));
    if (core.read_only_replica()) return fail(Error::read_only_replica());
    if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
    auto security_version = admit_principal(database, input);
    if (!security_version) return fail(std::move(security_version.error()));
    std::optional<TriggerGenerationDigest> digest;
    core.catalog().read([&](const Catalog& catalog) { digest = trigger_generation_digest(catalog); });

    // Released in reverse: transaction locks, the operation, the gate.
    std::shared_lock gate(core.commit_gate(), std::defer_lock);
    if (!input.commit_gate_held) gate.lock();
    auto admitted = admit_write(core);
    if (!admitted) return fail(std::move(admitted.error()));
    const TransactionLocks locks(core.lock_manager(), input.txn_id);
    if (input.state) {
        if (auto barrier = lock_schema_barrier_shared(core, input.txn_id, cancel); !barrier) {
            return fail(std::move(barrier.error()));
        }
    }
    std::optional<IdempotencyReservation> reservation;
    if (idempotency) {
        const std::shared_ptr<IdempotencyLedger>& ledger = core.idempotency_ledger();
        if (!ledger) return fail(Error::other("idempotency ledger not available"));
        auto check = ledger->check_or_reserve(*idempotency);
        if (!check) return fail(std::move(check.error()));
        if (const auto* committed = std::get_if<IdempotencyCommitted>(&*check)) {
            if (input.state) {
                (void)transition_txn_state(
                    *input.state, txn_state::Committed{CommitReceipt{committed->txn_id, committed->commit_ts,
                                                                     committed->epoch}});
            }
            return CommitSummary{committed->epoch, {}};
        }
        reservation.emplace(ledger, *idempotency);
    }

    // Preparation.
    auto prepared = prepare_commit(database, input, digest, cancel,
                                   execution != nullptr ? execution->external_trigger_bridge : nullptr);
    if (!prepared) return fail(std::move(prepared.error()));
    if (input.state) release_schema_barrier(core, input.txn_id);
    // Between preparation and the sequencer: what a definition change
    // published meanwhile meets.
    if (auto reached = consult_fault_point("txn.sequence.before"); !reached) return fail(std::move(reached.error()));

    return sequence_and_publish(database, input, *prepared, reservation ? &*reservation : nullptr, *security_version,
                                digest, execution);
}

Result<CommitSummary> commit_transaction(CoreTransaction& txn, const CommitExecution* execution,
                                         std::optional<IdempotencyRequest> idempotency) {
    const std::shared_ptr<TxnStateCell> state = txn.state;
    auto committed = [&]() -> Result<CommitSummary> {
        if (std::optional<std::string> begin_error = std::exchange(txn.begin_error, std::nullopt)) {
            if (state) {
                (void)transition_txn_state(*state,
                                           txn_state::Aborted{AbortReason{AbortReason::Kind::Failed, *begin_error}});
            }
            return fail(Error::full(std::move(*begin_error)));
        }
        if (auto reached = consult_fault_point("txn.prepare.before"); !reached) return fail(std::move(reached.error()));
        if (state) (void)transition_txn_state(*state, txn_state::Preparing{});
        if (auto reached = consult_fault_point("txn.prepare.after"); !reached) return fail(std::move(reached.error()));
        if (!txn.database || !txn.txn_id) return fail(Error::invalid_argument("transaction has already ended"));
        CommitInput input;
        input.txn_id = *txn.txn_id;
        input.snapshot = txn.snapshot;
        input.writes = std::exchange(txn.writes, {});
        input.packed_inserts = std::move(txn.packed_inserts);
        input.external_states = std::exchange(txn.external_states, {});
        input.materialized_views = std::exchange(txn.materialized_views, {});
        input.principal = std::exchange(txn.principal, std::nullopt);
        input.explicit_principal = txn.explicit_principal;
        input.flushes_after_commit = txn.flushes_after_commit;
        input.started_at = txn.started_at;
        input.read_set = std::exchange(txn.read_set, {});
        input.table_reads = std::exchange(txn.table_reads, {});
        input.state = state;
        input.isolation = txn.isolation;
        return commit_write_set(*txn.database, std::move(input), execution, std::move(idempotency));
    }();
    if (!committed && state) mark_aborted_by_error(*state, committed.error());
    const std::shared_ptr<const Database> database = txn.database;
    release_transaction(txn);
    // With nothing of the transaction held any more: a log grown past its
    // bound is checkpointed by the commit that finds it so.
    if (committed && database) database->core().checkpoint_if_log_grew();
    return committed;
}

}  // namespace rerazuder::core
