#include "core/src/epochs/standalone_commit_log.h"

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/epochs/commit_publication.h"
#include "core/src/epochs/epoch_reservation.h"
#include "core/src/fault_point_error.h"
#include "core/src/guards/lifecycle_cell.h"

namespace rerazuder::core {

std::string CommitLogError::message() const {
    switch (kind) {
        case Kind::Envelope:
            return envelope.message();
        case Kind::Cancelled:
            return "operation cancelled";
        case Kind::DeadlineExceeded:
            return "deadline exceeded";
        case Kind::Closed:
            return "commit log is closed";
        case Kind::NotLeader:
            return fmt::format("not the leader (current leader: {})",
                               leader ? fmt::format("Some({})", *leader) : std::string("None"));
        case Kind::Unsupported:
            return fmt::format("unsupported operation: {}", text);
        case Kind::Failure:
            return fmt::format("commit log failure: {}", text);
        case Kind::DurableCommit:
            return Error::durable_commit(epoch, text).message();
        case Kind::OutcomeUnknown:
            return Error::commit_outcome_unknown(epoch, text).message();
    }
    return {};
}

StandaloneCommitLog::StandaloneCommitLog(CommitLogServices services, std::optional<KeyView> log_key)
    : services_(std::move(services)) {
    if (log_key) key_.emplace(*log_key);
}

std::optional<KeyView> StandaloneCommitLog::key() const {
    if (!key_) return std::nullopt;
    return key_->view();
}

Result<void> check_transaction_fits(const Wal& wal, uint64_t txn_id, std::vector<Op>& ops) {
    for (Op& op : ops) {
        if (auto fits = wal.check_frame_fits(txn_id, op); !fits) return fits;
    }
    return {};
}

CommitLogResult<uint64_t> append_transaction_to_wal(Wal& wal, uint64_t txn_id, uint64_t epoch,
                                                    types::HlcTimestamp commit_ts, std::vector<Op> ops,
                                                    std::vector<AddedRun> added_runs) {
    for (Op& op : ops) {
        if (auto seq = wal.append(txn_id, std::move(op)); !seq) {
            return tl::make_unexpected(CommitLogError::failure(seq.error().message()));
        }
    }
    if (auto seq = wal.write_frame(txn_id, Op{Op::CommitTimestamp{commit_timestamp_nanos(commit_ts)}}); !seq) {
        return tl::make_unexpected(CommitLogError::failure(seq.error().message()));
    }
    auto last = wal.write_frame(txn_id, Op{Op::TxnCommit{epoch, std::move(added_runs)}});
    if (!last) return tl::make_unexpected(CommitLogError::failure(last.error().message()));
    return *last;
}

CommitLogResult<CommitReceipt> stamp_durable_commit(WalLock& log, SyncCoordinator& sync, uint64_t txn_id,
                                                    uint64_t epoch, uint64_t position, types::HlcTimestamp commit_ts) {
    if (auto reached = consult_fault_point("commit.sync.before"); !reached) {
        return tl::make_unexpected(CommitLogError::failure(reached.error().message()));
    }
    if (auto synced = sync.sync_wal_or_poison(log, position); !synced) {
        return tl::make_unexpected(CommitLogError::failure(synced.error().message()));
    }
    CommitReceipt receipt;
    receipt.txn_id = txn_id;
    receipt.epoch = epoch;
    receipt.commit_ts = commit_ts;
    return receipt;
}

CommitLogResult<CommitReceipt> StandaloneCommitLog::append(const CommandEnvelope& envelope,
                                                           const CommitOptions& options) {
    if (auto ok = verify_command_envelope(envelope); !ok) {
        return tl::make_unexpected(CommitLogError::from_envelope(ok.error()));
    }
    if (options.cancelled && options.cancelled->load()) return tl::make_unexpected(CommitLogError::cancelled());
    if (options.deadline && std::chrono::steady_clock::now() >= *options.deadline) {
        return tl::make_unexpected(CommitLogError::deadline_exceeded());
    }
    const CommitDurability database = commit_durability(services_);

    std::optional<EpochReservation> reservation;
    uint64_t txn_id = 0;
    types::HlcTimestamp commit_ts;
    uint64_t position = 0;
    {
        // Epochs and their timestamps are drawn in one order for every
        // committer of the database.
        std::unique_lock sequencer(*services_.sequencer);
        if (services_.poison->is_set()) {
            return tl::make_unexpected(CommitLogError::failure(services_.poison->refusal().message()));
        }
        reservation.emplace(EpochReservation::reserve(services_.visibility, sequencer));
        auto id = services_.txn_ids->next_txn_id();
        if (!id) return tl::make_unexpected(CommitLogError::failure(id.error().message()));
        txn_id = *id;
        commit_ts = services_.clock->update(types::HlcTimestamp{});

        std::lock_guard lock(services_.log->mutex);
        std::vector<Op> ops;
        ops.push_back(Op{Op::Ddl{DdlOp{DdlOp::CommitLogCommand{encode_command_envelope(envelope)}}}});
        if (auto fits = check_transaction_fits(services_.log->wal, txn_id, ops); !fits) {
            return tl::make_unexpected(CommitLogError::failure(fits.error().message()));
        }
        auto appended =
            append_transaction_to_wal(services_.log->wal, txn_id, reservation->epoch(), commit_ts, std::move(ops), {});
        if (!appended) {
            // What reached the file is unknown: only a reopen can tell, and
            // until then nothing more is logged.
            const Error outcome = commit_outcome_unknown(database.poisoning, reservation->epoch(), appended.error());
            return tl::make_unexpected(CommitLogError::outcome_unknown(outcome.epoch(), outcome.text()));
        }
        position = *appended;
    }
    // Outside the sequencer and the log's lock, so that commits appended
    // meanwhile ride on the same sync.
    auto receipt = make_commit_durable(database, txn_id, position, reservation->epoch(), commit_ts);
    if (!receipt) {
        return tl::make_unexpected(CommitLogError::outcome_unknown(receipt.error().epoch(), receipt.error().text()));
    }
    // Durable: a failure from here on poisons, so that a retry cannot log the
    // command twice.
    if (auto published = publish_commit(database.poisoning, *reservation, {}); !published) {
        return tl::make_unexpected(CommitLogError::durable_commit(published.error().epoch(), published.error().text()));
    }
    return *receipt;
}

CommitLogResult<std::vector<CommittedCommand>> StandaloneCommitLog::read_committed(uint64_t after_epoch,
                                                                                   uint64_t max_count) {
    std::lock_guard lock(services_.log->mutex);
    auto root = open_durable_root(services_.db_path);
    if (!root) return tl::make_unexpected(CommitLogError::failure(Error::io(root.error()).message()));
    auto plan = Wal::plan_recovery(*root, key());
    if (!plan) return tl::make_unexpected(CommitLogError::failure(plan.error().message()));

    std::unordered_map<uint64_t, uint64_t> epochs;
    std::unordered_map<uint64_t, uint64_t> times;
    for (const WalRecord& r : *plan) {
        if (const auto* c = r.op.get_if<Op::TxnCommit>()) epochs[r.txn_id] = c->epoch;
        if (const auto* t = r.op.get_if<Op::CommitTimestamp>()) times[r.txn_id] = t->unix_nanos / 1000;
    }
    std::vector<CommittedCommand> out;
    for (const WalRecord& r : *plan) {
        if (out.size() >= max_count) break;
        const auto* ddl = r.op.get_if<Op::Ddl>();
        if (!ddl) continue;
        const auto* command = std::get_if<DdlOp::CommitLogCommand>(&ddl->op.value);
        if (!command) continue;
        auto epoch = epochs.find(r.txn_id);
        if (epoch == epochs.end() || epoch->second <= after_epoch) continue;
        auto envelope = decode_command_envelope(command->envelope);
        if (!envelope) return tl::make_unexpected(CommitLogError::from_envelope(envelope.error()));
        CommittedCommand entry;
        entry.envelope = std::move(*envelope);
        entry.epoch = epoch->second;
        if (auto t = times.find(r.txn_id); t != times.end()) entry.commit_time_micros = t->second;
        out.push_back(std::move(entry));
    }
    return out;
}

uint64_t StandaloneCommitLog::durable_position() {
    std::lock_guard lock(services_.log->mutex);
    return services_.log->wal.durable_watermark();
}

CommitLogResult<std::vector<uint8_t>> StandaloneCommitLog::create_snapshot() {
    return tl::make_unexpected(CommitLogError::unsupported(
        "standalone commit log does not create log snapshots; replicated snapshot boundaries arrive in Stage 2"));
}

CommitLogResult<void> StandaloneCommitLog::install_snapshot(std::vector<uint8_t>) {
    return tl::make_unexpected(CommitLogError::unsupported(
        "standalone commit log does not install log snapshots; replicated snapshot boundaries arrive in Stage 2"));
}

}  // namespace rerazuder::core
