/*
 * Replays the committed part of the shared log into tables that are already mounted: row writes,
 * truncates, runs added by transactions, and the state files of external tables. One walk maps
 * transactions to their epochs and commit times; later walks check the named tables and gather
 * outstanding writes per table, judged by each table's checkpoint epoch. The checks on tables,
 * rows and run files come before the first write stage, so an inconsistency they find fails
 * recovery early. Then external state, row writes and runs are applied in that order, and the
 * visible epoch is raised last, after every stage has succeeded.
 */
#include "core/src/recovery/table_recovery_replay.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/src/catalog/external_table_record.h"
#include "core/src/commit/commit_path_ops.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/execution/clock.h"
#include "core/src/recovery/recovered_record_checks.h"
#include "core/src/saturating.h"
#include "core/src/table/row_counts.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/visible_scan.h"
#include "core/src/wal/committed_transactions.h"

namespace rerazuder::core {

namespace {

// The runs one transaction added, with the epoch from its commit record. After prune_run_commits
// only runs that still need installing are left in it.
struct RunCommit {
    // Names the spill directory a run's file may still be in, and pairs the run with a truncate of
    // the same transaction.
    uint64_t txn_id = 0;
    uint64_t epoch = 0;
    std::vector<AddedRun> runs;
};

// Everything one table still has to take from the log. Puts and deletes sit in separate lists that
// do not record how they interleaved; each entry carries its epoch instead.
struct PendingTableWrites {
    // Epoch of the last truncate to replay, none without one. The batches and deletes held beside
    // it all follow that truncate in the log.
    std::optional<uint64_t> truncate;
    // The logged batches, in log order, replayed as they came: a million
    // rows moved into one array first spent a sixth of the replay.
    std::vector<ReplayedBatch> batches;
    // One entry per deleted row id, in log order.
    std::vector<ReplayedDeletion> deletes;
    // Epoch of the latest record gathered for the table; the manifest written after the replay is
    // given at least this epoch.
    uint64_t last_epoch = 0;
    // Past every row id a replayed commit used, whether or not a later
    // truncate discards the row: ids are never handed out twice, and the
    // manifest on file may predate them all.
    uint64_t row_ids_below = 0;
    // Some rows were decoded here, not taken checked from the planning.
    bool rows_unchecked = false;
};

// Removes the external table's state directory.
struct ExternalStateReset {
    std::string name;
};
// Replaces the external table's state file with these bytes.
struct ExternalStateWrite {
    std::string name;
    std::vector<uint8_t> state;
};
using ExternalStateUpdate = std::variant<ExternalStateReset, ExternalStateWrite>;

// What one walk over the whole log finds.
struct LogMaps {
    // Transaction id to commit epoch. A transaction absent here did not commit, and its records
    // are passed over.
    CommitEpochs committed;
    // Filled for any transaction with a timestamp record, committed or not; it is only consulted
    // for records already known to be committed.
    std::unordered_map<uint64_t, types::HlcTimestamp> commit_times;
    std::vector<RunCommit> run_commits;
};

// Builds all lookups before any record is judged, because a transaction's writes may stand in the
// log ahead of the commit that decides whether they count.
LogMaps map_log(std::span<const WalRecord> records) {
    LogMaps maps;
    maps.committed = committed_epochs(records);
    for (const WalRecord& record : records) {
        if (const auto* time = record.op.get_if<Op::CommitTimestamp>()) {
            // Nanoseconds are cut to whole microseconds: 1,234,567 becomes 1,234. A second
            // timestamp for the same transaction replaces the first.
            maps.commit_times.insert_or_assign(record.txn_id, types::HlcTimestamp{time->unix_nanos / 1000, 0, 0});
        } else if (const auto* commit = record.op.get_if<Op::TxnCommit>(); commit && !commit->added_runs.empty()) {
            maps.run_commits.push_back(RunCommit{record.txn_id, commit->epoch, commit->added_runs});
        }
    }
    return maps;
}

// Reports gathered writes whose table has no mounted handle. Gathering admits mounted tables only,
// so this guards the later stages' own lookups.
Error unmounted_table(uint64_t table_id) {
    return Error::corrupt_wal(table_id, fmt::format("recovery stage references unmounted table {}", table_id));
}

// The tables a record names for the table check.
std::vector<uint64_t> named_tables(const Op& op) {
    if (const auto* put = op.get_if<Op::Put>()) return {put->table_id};
    if (const auto* deletion = op.get_if<Op::Delete>()) return {deletion->table_id};
    if (const auto* truncate = op.get_if<Op::Truncate>()) return {truncate->table_id};
    std::vector<uint64_t> tables;
    // One entry per added run, so a commit with two runs for one table names it twice. Other kinds
    // of record give an empty list and pass the table check untouched.
    if (const auto* commit = op.get_if<Op::TxnCommit>()) {
        for (const AddedRun& run : commit->added_runs) tables.push_back(run.table_id);
    }
    return tables;
}

// The state of a single replay. It is meant for one call of run(), since the stages move rows and
// runs out of the members they were gathered in.
class TableRecoveryReplay {
public:
    TableRecoveryReplay(const DurableDir& root, const MountedTables& mounted, const Catalog& catalog,
                        CommitVisibility& visibility, std::span<const WalRecord> records,
                        std::optional<KeyView> database_key, const TableRecoveryServices& services,
                        std::set<uint64_t>* replayed, std::set<uint64_t>* counted)
        : root_(root), mounted_(mounted), catalog_(catalog), visibility_(visibility), records_(records),
          database_key_(database_key), services_(services), replayed_(replayed), counted_(counted),
          maps_(map_log(records)),
          epoch_high_mark_(visibility.visible_epoch()) {}

    // The order matters. check_tables goes first because gathering silently skips tables that are
    // not mounted. Row writes go before runs because a replayed truncate resets the table and the
    // row count is set outright, while adopting a run adds to that count.
    Result<void> run() {
        if (auto checked = check_tables(); !checked) return checked;
        collect_truncates();
        if (auto collected = collect(); !collected) return collected;
        prune_run_commits();
        note_replayed_tables();
        if (auto checked = check_pending_writes(); !checked) return checked;
        if (auto checked = check_run_commits(); !checked) return checked;
        if (auto written = write_external_state(); !written) return written;
        if (auto applied = apply_pending_writes(); !applied) return applied;
        if (auto installed = install_spilled_runs(); !installed) return installed;
        note_counted_tables();
        // Left to the end so that a failed stage does not expose the replayed epochs. Until here
        // visible_epoch() does not yet include this replay's mark, and the manifest epochs above
        // are computed from it.
        visibility_.raise_to(epoch_high_mark_);
        return {};
    }

private:
    // None for a record whose transaction did not commit; callers take that as the signal to skip
    // it.
    std::optional<uint64_t> commit_epoch(const WalRecord& record) const {
        auto found = maps_.committed.find(record.txn_id);
        if (found == maps_.committed.end()) return std::nullopt;
        return found->second;
    }

    // None when the transaction logged no timestamp; its batches and deletions then go on without
    // a time.
    std::optional<types::HlcTimestamp> commit_time(uint64_t txn_id) const {
        auto found = maps_.commit_times.find(txn_id);
        if (found == maps_.commit_times.end()) return std::nullopt;
        return found->second;
    }

    // A mounted table's checkpoint epoch, read under its lock once; none when
    // the table is not mounted.
    std::optional<uint64_t> checkpoint_epoch(uint64_t table_id) {
        // The stored value may itself be empty, so a table found unmounted is remembered too and
        // not looked up again.
        if (auto known = checkpoints_.find(table_id); known != checkpoints_.end()) return known->second;
        std::optional<uint64_t> epoch;
        if (auto handle = mounted_.find(table_id)) epoch = lock_table(*handle).table().files().flushed_epoch;
        checkpoints_.emplace(table_id, epoch);
        return epoch;
    }

    // Mounted, and the commit is not in its runs yet.
    bool needs_replay(uint64_t table_id, uint64_t epoch) {
        const std::optional<uint64_t> checkpoint = checkpoint_epoch(table_id);
        // The checkpoint epoch itself counts as covered: with a checkpoint of 40, a commit at 40
        // is skipped and one at 41 is replayed. An unmounted table gives false.
        return checkpoint && *checkpoint < epoch;
    }

    // Covers every committed record, including those a checkpoint already holds, since the
    // checkpoint is not consulted here.
    Result<void> check_tables() const {
        for (const WalRecord& record : records_) {
            const std::optional<uint64_t> epoch = commit_epoch(record);
            if (!epoch) continue;
            for (uint64_t table_id : named_tables(record.op)) {
                if (auto resolved = resolve_replay_table(catalog_.tables, mounted_, table_id, *epoch, record.sequence);
                    !resolved) {
                    return resolved;
                }
            }
        }
        return {};
    }

    // The record's rows as the planning checked them, when it kept them.
    std::optional<std::vector<Row>> checked_rows(const WalRecord& record) {
        if (!services_.recovered_puts) return std::nullopt;
        // Kept rows are found by the record's position in the log, computed from its address. The
        // argument must therefore refer to an element of records_ itself; a copy would give a
        // meaningless index.
        return services_.recovered_puts->take(static_cast<std::size_t>(&record - records_.data()));
    }

    // Remembers which transaction truncated which table, whatever the checkpoint says, so that
    // install_spilled_runs can recognise a run added by the same transaction.
    void collect_truncates() {
        for (const WalRecord& record : records_) {
            const auto* truncate = record.op.get_if<Op::Truncate>();
            if (truncate != nullptr && commit_epoch(record)) truncates_.emplace(record.txn_id, truncate->table_id);
        }
    }

    Result<void> collect() {
        for (const WalRecord& record : records_) {
            const std::optional<uint64_t> epoch = commit_epoch(record);
            if (!epoch) continue;
            // Counts every committed record, even one whose table needs no replay, so the visible
            // epoch ends no lower than any commit seen here.
            epoch_high_mark_ = std::max(epoch_high_mark_, *epoch);
            if (auto collected = collect_record(record, *epoch); !collected) return collected;
        }
        return {};
    }

    // Adds one committed record to the pending state. Records must arrive in log order, because a
    // truncate discards what was gathered before it and external updates are applied as listed.
    Result<void> collect_record(const WalRecord& record, uint64_t epoch) {
        if (const auto* put = record.op.get_if<Op::Put>()) {
            if (!needs_replay(put->table_id, epoch)) return {};
            PendingTableWrites& pending = pending_[put->table_id];
            std::optional<std::vector<Row>> rows = checked_rows(record);
            if (!rows) {
                auto decoded = decode_put_rows(record, *put);
                if (!decoded) return fail(std::move(decoded.error()));
                rows = std::move(*decoded);
                // One decoded batch marks the whole table, so check_pending_writes then validates
                // all its batches, including those the planning had checked.
                pending.rows_unchecked = true;
            }
            for (Row& row : *rows) {
                // The bound is exclusive: row id 41 raises it to 42. At the largest 64-bit id the
                // addition saturates, where wrapping to 0 would lose the bound.
                pending.row_ids_below = std::max(pending.row_ids_below, saturating_add_u64(row.row_id.value, 1));
                row.committed_epoch = epoch;
            }
            pending.batches.push_back(ReplayedBatch{std::move(*rows), epoch, commit_time(record.txn_id)});
            pending.last_epoch = epoch;
        } else if (const auto* deletion = record.op.get_if<Op::Delete>()) {
            if (!needs_replay(deletion->table_id, epoch)) return {};
            PendingTableWrites& pending = pending_[deletion->table_id];
            for (uint64_t row_id : deletion->row_ids) {
                pending.deletes.push_back(ReplayedDeletion{row_id, epoch, commit_time(record.txn_id)});
            }
            pending.last_epoch = epoch;
        } else if (const auto* truncate = record.op.get_if<Op::Truncate>()) {
            if (!needs_replay(truncate->table_id, epoch)) return {};
            // Read before the entry is replaced, or the ids of the discarded rows would be
            // forgotten.
            const uint64_t row_ids_below = pending_[truncate->table_id].row_ids_below;
            // Drops the earlier batches and deletes. Take a put of row 9 at epoch 5, a truncate at
            // 6 and a put of row 10 at 7: what remains is truncate 6, one batch, last epoch 7 and
            // ids reserved below 11. The unchecked mark is cleared, since the rows it stood for
            // are gone.
            pending_.insert_or_assign(truncate->table_id, PendingTableWrites{epoch, {}, {}, epoch, row_ids_below, false});
        } else if (const auto* state = record.op.get_if<Op::ExternalTableState>()) {
            auto created = services_.external_tables->created_epoch(catalog_, state->name);
            if (!created) return fail(std::move(created.error()));
            // Skips a name without a creation epoch and any write older than it: for a table
            // created at 20, state logged at 18 is ignored and state logged at 20 is kept.
            if (!*created || epoch < **created) return {};
            if (auto named = services_.external_tables->check_recovered_name(state->name); !named) return named;
            external_updates_.push_back(ExternalStateWrite{state->name, state->state});
        } else if (const auto* ddl = record.op.get_if<Op::Ddl>()) {
            const auto* reset = std::get_if<DdlOp::ResetExternalTableState>(&ddl->op.value);
            // Other schema changes have no effect in this stage.
            if (reset == nullptr) return {};
            if (auto matches = check_external_state_reset(record, *reset, epoch); !matches) return matches;
            if (auto named = services_.external_tables->check_recovered_name(reset->name); !named) return named;
            // Queued behind earlier writes of the same name, so a write followed by a reset leaves
            // no state, and a reset followed by a write leaves the written one.
            external_updates_.push_back(ExternalStateReset{reset->name});
        }
        return {};
    }

    // Drops runs the tables' checkpoints show need no install, and then commits left with none.
    // The stages after this treat every listed run as outstanding.
    void prune_run_commits() {
        const FlushedEpochLookup flushed = [&](uint64_t table_id) { return checkpoint_epoch(table_id); };
        std::vector<RunCommit> kept;
        for (RunCommit& commit : maps_.run_commits) {
            std::erase_if(commit.runs,
                          [&](const AddedRun& run) { return !added_run_needs_install(flushed, commit.epoch, run); });
            if (!commit.runs.empty()) kept.push_back(std::move(commit));
        }
        maps_.run_commits = std::move(kept);
    }

    // Called after pruning, so a table whose only runs were pruned is not reported. It is also
    // called before the checks, so the caller's set may be filled although recovery then fails.
    void note_replayed_tables() const {
        if (replayed_ == nullptr) return;
        for (const auto& [table_id, pending] : pending_) replayed_->insert(table_id);
        for (const RunCommit& commit : maps_.run_commits) {
            for (const AddedRun& run : commit.runs) replayed_->insert(run.table_id);
        }
    }

    // A table a transaction's run joined holds rows its count only adds up,
    // and values its AUTO_INCREMENT counter never saw.
    void note_counted_tables() const {
        if (counted_ == nullptr) return;
        // Insert first, erase second: a table with both row writes and an outstanding run ends up
        // outside the set, even if the caller had put it there.
        for (const auto& [table_id, pending] : pending_) counted_->insert(table_id);
        for (const RunCommit& commit : maps_.run_commits) {
            for (const AddedRun& run : commit.runs) counted_->erase(run.table_id);
        }
    }

    // Tests the mounted rows and the gathered ones while no stage has written yet. Gathered rows
    // are held against the schema of the mounted table.
    Result<void> check_pending_writes() const {
        for (const auto& [table_id, pending] : pending_) {
            auto handle = mounted_.find(table_id);
            if (!handle) {
                return fail(unmounted_table(table_id));
            }
            TableLockGuard guard = lock_table(*handle);
            // The table's own rows must read back before anything joins them.
            auto readable = scan_visible_rows(guard.table(), kLatestStamp, unix_nanos_now(), nullptr,
                                              [](const Row&) -> Result<void> { return {}; });
            if (!readable) return readable;
            // Rows the planning checked against this schema are not checked twice.
            if (!pending.rows_unchecked) continue;
            for (const ReplayedBatch& batch : pending.batches) {
                for (const Row& row : batch.rows) {
                    if (auto valid = validate_recovered_row(guard.table().schema(), row); !valid) return valid;
                }
            }
        }
        return {};
    }

    // Tests each outstanding run before any is installed. The set of seen runs spans all commits,
    // so a run added by two different transactions is caught as well.
    Result<void> check_run_commits() const {
        std::set<std::pair<uint64_t, RunId>> seen;
        for (const RunCommit& commit : maps_.run_commits) {
            for (const AddedRun& run : commit.runs) {
                const RunId run_id = added_run_id(run);
                // Run ids are wider than 64 bits, but the accepted range ends below the largest
                // 64-bit value: 18446744073709551614 passes, 18446744073709551615 does not. This
                // applies to unmounted tables too.
                if (run_id >= RunId{std::numeric_limits<uint64_t>::max()}) {
                    return fail(Error::corrupt_wal(
                        commit.epoch,
                        fmt::format("recovered run id {} exceeds the on-disk namespace", u128_decimal(run_id))));
                }
                auto handle = mounted_.find(run.table_id);
                if (!handle) continue;
                // The key includes the table, so two tables may each have a run with the same id.
                if (!seen.emplace(run.table_id, run_id).second) {
                    return fail(Error::corrupt_wal(commit.epoch, fmt::format("duplicate recovered run {} for table {}",
                                                                             u128_decimal(run_id), run.table_id)));
                }
                TableLockGuard guard = lock_table(*handle);
                // A compaction since retired the run: its rows live on in
                // the compacted run and its file may be gone already.
                if (lists_retired(guard.table(), run_id)) continue;
                if (auto spilled =
                        check_spilled_run(root_, commit.txn_id, commit.epoch, run, guard.table().schema(), database_key_);
                    !spilled) {
                    return spilled;
                }
            }
        }
        return {};
    }

    // Applies the updates in log order, so the last one for a name wins. No checkpoint filters
    // them, so a later open may apply the same records again; both kinds of update must therefore
    // give the same result when repeated.
    Result<void> write_external_state() const {
        for (const ExternalStateUpdate& update : external_updates_) {
            if (const auto* reset = std::get_if<ExternalStateReset>(&update)) {
                if (auto made = create_dir_all_durable(root_, kExternalStateDir); !made) {
                    return fail(Error::io(made.error()));
                }
                auto removed = remove_durable_tree(root_, external_table_state_dir(reset->name));
                // A directory that is already gone is the outcome wanted, as when an earlier
                // recovery performed this reset.
                if (!removed && removed.error().kind() != platform::IoErrorKind::NotFound) {
                    return fail(Error::io(std::move(removed.error())));
                }
            } else {
                const auto& write = std::get<ExternalStateWrite>(update);
                // Needed for each write, because an earlier reset in the same list may have
                // removed the directory.
                if (auto made = create_dir_all_durable(root_, external_table_state_dir(write.name)); !made) {
                    return fail(Error::io(made.error()));
                }
                if (auto published = publish_atomic(root_, external_table_state_path(write.name), write.state);
                    !published) {
                    return fail(Error::io(std::move(published.error())));
                }
            }
        }
        return {};
    }

    Result<void> apply_pending_writes() {
        for (auto& [table_id, pending] : pending_) {
            auto handle = mounted_.find(table_id);
            if (!handle) {
                return fail(unmounted_table(table_id));
            }
            TableLockGuard guard = lock_table(*handle);
            TableEngine& table = table_engine_make_mut(guard);
            // This bound also covers rows a truncate dropped from the batches, which replaying the
            // remaining writes would not reveal.
            table.reserve_row_ids_below(pending.row_ids_below);
            // The reset has to precede the replay: the gathered batches all come after the
            // truncate and would be wiped by a later reset.
            if (pending.truncate) {
                if (auto reset = reset_table_state(table, *pending.truncate); !reset) return reset;
            }
            // The batches are moved out here. Later stages use only the table ids and truncate
            // epochs still in pending_.
            auto replayed = replay_row_writes(table, std::move(pending.batches), pending.deletes);
            if (!replayed) return fail(std::move(replayed.error()));
            // The count the open's reconciliation keeps, so that it need not
            // take it again; taken from the writes where they tell it.
            auto rows = *replayed ? Result<uint64_t>(**replayed) : live_row_count(table);
            if (!rows) return fail(std::move(rows.error()));
            table.set_live_row_count(*rows);
            // Never below the epoch already visible: last epoch 12 with visible epoch 15 gives 15,
            // and with visible epoch 9 it gives 12.
            const uint64_t manifest_epoch = std::max(pending.last_epoch, visibility_.visible_epoch());
            if (auto written = write_table_manifest(table, manifest_epoch); !written) return written;
        }
        return {};
    }

    // The run's file in `_runs`, moved there from the transaction's spill
    // directory when a crash came between the commit and that move.
    Result<void> publish_spilled_run(uint64_t txn_id, const AddedRun& run) const {
        const RunId run_id = added_run_id(run);
        const std::string published = published_run_path(run.table_id, run_id);
        // Opened only to learn whether the file exists. If it does, the move is already done,
        // which lets this step be repeated after an interruption.
        auto file = open_durable_file_for_read(root_, published);
        if (file) return {};
        // Only a missing file leads to the move; any other failure is reported and not mistaken
        // for absence.
        if (file.error().kind() != platform::IoErrorKind::NotFound) return fail(Error::io(std::move(file.error())));
        if (auto moved = rename_durable(root_, spilled_run_path(run.table_id, txn_id, run_id), published); !moved) {
            return fail(Error::io(std::move(moved.error())));
        }
        return {};
    }

    // Runs after apply_pending_writes, so each table has already been through its truncate and row
    // replay. A run is then either retired under a later truncate or joined to the live table.
    Result<void> install_spilled_runs() {
        for (const RunCommit& commit : maps_.run_commits) {
            for (const AddedRun& run : commit.runs) {
                auto handle = mounted_.find(run.table_id);
                if (!handle) continue;
                TableLockGuard guard = lock_table(*handle);
                // The file has to be in its published place before a manifest that lists the run
                // is written.
                if (auto published = publish_spilled_run(commit.txn_id, run); !published) return published;
                TableEngine& table = table_engine_make_mut(guard);
                // Strictly later only. A run committed at 8 is retired by a truncate at 10, but
                // kept when the truncate is also at 8, since that is its own transaction emptying
                // the table before filling it.
                if (const std::optional<uint64_t> truncated_at = truncate_epoch(run.table_id);
                    truncated_at && *truncated_at > commit.epoch) {
                    // The table already lists the run, so nothing changed and the manifest is left
                    // as it is.
                    if (!retire_run(table, run, *truncated_at)) continue;
                    // Its rows are gone, their ids stay taken.
                    if (run.row_count != 0) table.reserve_row_ids_below(saturating_add_u64(run.max_row_id, 1));
                    const uint64_t manifest_epoch = std::max(*truncated_at, visibility_.visible_epoch());
                    if (auto written = write_table_manifest(table, manifest_epoch); !written) return written;
                    continue;
                }
                const bool appended = adopt_run(table, run, commit.epoch);
                const bool truncated = truncates_.contains({commit.txn_id, run.table_id});
                // Stops the truncate from counting as outstanding later: once the flushed epoch is
                // 8, needs_replay is false for a truncate at 8, which would otherwise reset the
                // table along with the run just adopted.
                if (truncated) table.advance_flushed_epoch(commit.epoch);
                // The manifest is written only if the run joined or the flushed epoch was advanced
                // for a truncate.
                if (!appended && !truncated) continue;
                const uint64_t manifest_epoch = std::max(commit.epoch, visibility_.visible_epoch());
                if (auto written = write_table_manifest(table, manifest_epoch); !written) return written;
            }
        }
        return {};
    }

    // The epoch of the replayed truncate of a table, none without one.
    std::optional<uint64_t> truncate_epoch(uint64_t table_id) const {
        auto pending = pending_.find(table_id);
        if (pending == pending_.end()) return std::nullopt;
        // Empty as well when the table has only row writes pending. With several truncates this is
        // the last, since each replaces the entry before it.
        return pending->second.truncate;
    }

    // A later truncate emptied the table before the run's rows could be
    // read again: the run joins the retired runs, at the truncate's epoch,
    // like the runs the truncate itself retired. False when it is known.
    static bool retire_run(TableEngine& table, const AddedRun& run, uint64_t truncate_epoch) {
        const RunId run_id = added_run_id(run);
        // A run already listed keeps the state it has; its retirement epoch is not rewritten.
        if (table.lists_run(run_id)) return false;
        table.retire_run(run_id, truncate_epoch);
        return true;
    }

    // Looks at retired runs only, unlike lists_run. check_run_commits needs the distinction,
    // because a run that is listed but still live must have its file checked.
    static bool lists_retired(const TableEngine& table, RunId run_id) {
        return std::any_of(table.files().retired_runs.begin(), table.files().retired_runs.end(),
                           [&](const RetiredRun& retired) { return retired.run_id == run_id; });
    }

    // Joins the run to the table once; false when it is listed already, live
    // or retired (a compaction took its rows over).
    static bool adopt_run(TableEngine& table, const AddedRun& run, uint64_t epoch) {
        const RunId run_id = added_run_id(run);
        // Guards the addition to the row count: a table of 100 rows adopting a run of 25 goes to
        // 125, and a second call returns here instead of reaching 150.
        if (table.lists_run(run_id)) return false;
        table.register_run(RunRef{run_id, run.level, epoch, run.row_count}, run.min_row_id, run.max_row_id);
        table.set_live_row_count(saturating_add_u64(table.counters().row_count, run.row_count));
        // Secondary indexes are rebuilt over the new run on next use.
        table.mark_indexes_stale();
        // New row ids must not reuse the run's.
        if (run.row_count != 0) table.reserve_row_ids_below(saturating_add_u64(run.max_row_id, 1));
        return true;
    }

    // The references, the record span and the two set pointers are borrowed from the caller and
    // must outlive the replay.
    const DurableDir& root_;
    const MountedTables& mounted_;
    const Catalog& catalog_;
    CommitVisibility& visibility_;
    std::span<const WalRecord> records_;
    std::optional<KeyView> database_key_;
    const TableRecoveryServices& services_;
    std::set<uint64_t>* replayed_;
    std::set<uint64_t>* counted_;
    LogMaps maps_;
    // Starts at the epoch already visible, so the final raise cannot ask for a lower one.
    uint64_t epoch_high_mark_;
    std::map<uint64_t, std::optional<uint64_t>> checkpoints_;
    std::set<std::pair<uint64_t, uint64_t>> truncates_;  // (transaction id, table id)
    // Ordered by table id, so tables are checked and written in the same order for the same log.
    std::map<uint64_t, PendingTableWrites> pending_;
    std::vector<ExternalStateUpdate> external_updates_;
};

}  // namespace

// Both sets are optional and may be null. On failure, tables handled before the failing one may
// already be changed and `replayed` may be filled, while `counted` is touched only after every
// stage that can fail.
Result<void> recover_tables(const DurableDir& root, const MountedTables& mounted, const Catalog& catalog,
                            CommitVisibility& visibility, std::span<const WalRecord> records,
                            std::optional<KeyView> database_key, const TableRecoveryServices& services,
                            std::set<uint64_t>* replayed, std::set<uint64_t>* counted) {
    return TableRecoveryReplay(root, mounted, catalog, visibility, records, database_key, services, replayed, counted)
        .run();
}

}  // namespace rerazuder::core
