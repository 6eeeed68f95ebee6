#include "core/src/wal/standalone_commit_log.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/guards/lifecycle_cell.h"
#include "fault/src/fault_point.h"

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

CommitLogResult<uint64_t> append_transaction(Wal& wal, uint64_t txn_id, uint64_t epoch,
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

namespace {

// A failed step reported the way the log's own steps report theirs.
Error injected(const fault::FaultError& fault) {
    return Error::io(platform::IoError::with_kind(platform::IoErrorKind::Other, fault.display()));
}

}  // namespace

CommitLogResult<CommitReceipt> StandaloneCommitLog::append(const CommandEnvelope& envelope,
                                                           const CommitOptions& options) {
    if (auto ok = verify_command_envelope(envelope); !ok) {
        return tl::make_unexpected(CommitLogError::from_envelope(ok.error()));
    }
    if (options.cancelled && options.cancelled->load()) return tl::make_unexpected(CommitLogError::cancelled());
    if (options.deadline && std::chrono::steady_clock::now() >= *options.deadline) {
        return tl::make_unexpected(CommitLogError::deadline_exceeded());
    }
    // What reached the file is unknown: only a reopen can tell, and until
    // then nothing more is logged. The first cause is kept.
    auto unknown_outcome = [&](uint64_t epoch, std::string text) -> CommitLogResult<CommitReceipt> {
        services_.poison->poison_after_commit(epoch, Error::commit_outcome_unknown(epoch, text));
        poison_lifecycle(*services_.lifecycle);
        services_.visibility->abandon_epoch(epoch);
        return tl::make_unexpected(CommitLogError::outcome_unknown(epoch, std::move(text)));
    };

    uint64_t epoch = 0;
    CommitReceipt receipt;
    uint64_t position = 0;
    {
        // Epochs and their timestamps are drawn in one order for every
        // committer of the database.
        std::lock_guard sequencer(*services_.sequencer);
        if (services_.poison->is_set()) {
            return tl::make_unexpected(CommitLogError::failure(services_.poison->refusal().message()));
        }
        epoch = services_.visibility->reserve_epoch();
        auto txn_id = services_.txn_ids->next_txn_id();
        if (!txn_id) {
            services_.visibility->abandon_epoch(epoch);
            return tl::make_unexpected(CommitLogError::failure(txn_id.error().message()));
        }
        receipt.txn_id = *txn_id;
        receipt.epoch = epoch;
        receipt.commit_ts = services_.clock->update(types::HlcTimestamp{});

        std::lock_guard lock(services_.log->mutex);
        std::vector<Op> ops;
        ops.push_back(Op{Op::Ddl{DdlOp{DdlOp::CommitLogCommand{encode_command_envelope(envelope)}}}});
        if (auto fits = check_transaction_fits(services_.log->wal, receipt.txn_id, ops); !fits) {
            services_.visibility->abandon_epoch(epoch);
            return tl::make_unexpected(CommitLogError::failure(fits.error().message()));
        }
        auto appended = append_transaction(services_.log->wal, receipt.txn_id, epoch, receipt.commit_ts,
                                           std::move(ops), {});
        if (!appended) return unknown_outcome(epoch, std::move(appended.error().text));
        position = *appended;
    }
    // Outside the sequencer and the log's lock, so that commits appended
    // meanwhile ride on the same sync. The commit marker's frame: durable
    // only once it is.
    if (auto reached = fault::fault_point("commit.sync.before"); !reached) {
        return unknown_outcome(epoch, injected(reached.error()).message());
    }
    if (auto synced = services_.sync->sync_wal_or_poison(*services_.log, position); !synced) {
        return unknown_outcome(epoch, synced.error().message());
    }
    services_.timestamps->remember(epoch, receipt.commit_ts);

    // Durable: the epoch is published whatever follows (visibility exposes
    // epochs only in order, past every earlier one resolved), and a later
    // failure poisons so that a retry cannot log the command twice.
    auto durable_failure = [&](const Error& cause) -> CommitLogResult<CommitReceipt> {
        services_.poison->poison_after_commit(epoch, cause);
        poison_lifecycle(*services_.lifecycle);
        return tl::make_unexpected(CommitLogError::durable_commit(epoch, cause.message()));
    };
    auto before = fault::fault_point("commit.publish.before");
    services_.visibility->publish_epoch(epoch);
    if (!before) return durable_failure(injected(before.error()));
    if (auto after = fault::fault_point("commit.publish.after"); !after) {
        return durable_failure(injected(after.error()));
    }
    return receipt;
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
