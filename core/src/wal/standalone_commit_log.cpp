#include "core/src/wal/standalone_commit_log.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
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

CommitLogResult<CommitReceipt> sync_commit(const CommitLogServices& services, uint64_t txn_id, uint64_t epoch,
                                           uint64_t position, std::optional<types::HlcTimestamp> commit_ts) {
    auto synced = services.sync->sync_wal_or_poison(*services.log, position);
    if (!synced) return tl::make_unexpected(CommitLogError::failure(synced.error().message()));
    CommitReceipt receipt;
    receipt.txn_id = txn_id;
    receipt.epoch = epoch;
    receipt.commit_ts = commit_ts ? *commit_ts : services.clock->update(types::HlcTimestamp{});
    services.timestamps->remember(epoch, receipt.commit_ts);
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
    std::lock_guard sequencer(*services_.sequencer);
    const uint64_t epoch = services_.visibility->reserve_epoch();
    auto abandon = [&](CommitLogError error) -> CommitLogResult<CommitReceipt> {
        services_.visibility->abandon_epoch(epoch);
        return tl::make_unexpected(std::move(error));
    };
    auto txn_id = services_.txn_ids->next_txn_id();
    if (!txn_id) return abandon(CommitLogError::failure(txn_id.error().message()));
    const types::HlcTimestamp commit_ts = services_.clock->update(types::HlcTimestamp{});

    CommitLogResult<uint64_t> position;
    {
        std::lock_guard lock(services_.log->mutex);
        std::vector<Op> ops;
        ops.push_back(Op{Op::Ddl{DdlOp{DdlOp::CommitLogCommand{encode_command_envelope(envelope)}}}});
        position = append_transaction(services_.log->wal, *txn_id, epoch, commit_ts, std::move(ops), {});
    }
    if (!position) return abandon(std::move(position.error()));
    // The commit marker's frame: durable only once it is.
    auto receipt = sync_commit(services_, *txn_id, epoch, *position, commit_ts);
    if (!receipt) return abandon(std::move(receipt.error()));

    if (auto ok = fault::fault_point("commit.publish.before"); !ok) {
        return abandon(CommitLogError::failure(ok.error().display()));
    }
    services_.visibility->publish_epoch(epoch);
    if (auto ok = fault::fault_point("commit.publish.after"); !ok) {
        return abandon(CommitLogError::failure(ok.error().display()));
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
