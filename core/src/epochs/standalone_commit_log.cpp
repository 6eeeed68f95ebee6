#include "core/src/epochs/standalone_commit_log.h"

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/src/epochs/commit_routine.h"
#include "core/src/epochs/epoch_reservation.h"

namespace rerazuder::core {

std::string CommitLogError::message() const {
    switch (kind_) {
        case Kind::Envelope:
            return f_.envelope ? f_.envelope->message() : std::string();
        case Kind::Cancelled:
            return "operation cancelled";
        case Kind::DeadlineExceeded:
            return "deadline exceeded";
        case Kind::Closed:
            return "commit log is closed";
        case Kind::NotLeader:
            return fmt::format("not the leader (current leader: {})",
                               f_.leader ? fmt::format("Some({})", *f_.leader) : std::string("None"));
        case Kind::Unsupported:
            return fmt::format("unsupported operation: {}", f_.text);
        case Kind::Failure:
            return fmt::format("commit log failure: {}", f_.text);
        case Kind::DurableCommit:
            return Error::durable_commit(f_.epoch, f_.text).message();
        case Kind::OutcomeUnknown:
            return Error::commit_outcome_unknown(f_.epoch, f_.text).message();
    }
    return {};
}

StandaloneCommitLog::StandaloneCommitLog(const CommitServices& services, const DurableDir& root,
                                         std::optional<KeyView> log_key)
    : services_(services), root_(root) {
    if (log_key) key_.emplace(*log_key);
}

std::optional<KeyView> StandaloneCommitLog::key() const {
    if (!key_) return std::nullopt;
    return key_->view();
}

namespace {

// The routine's refusal as the commit log reports it.
CommitLogError commit_log_error(const Error& error) {
    if (error.is(ErrorKind::CommitOutcomeUnknown)) return CommitLogError::outcome_unknown(error.epoch(), error.text());
    if (error.is(ErrorKind::DurableCommit)) return CommitLogError::durable_commit(error.epoch(), error.text());
    return CommitLogError::failure(error.message());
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
    CommitSteps steps;
    // Epochs and their timestamps are drawn in one order for every committer
    // of the database.
    std::unique_lock sequencer(services_.sequencer());
    if (services_.poison()->is_set()) {
        return tl::make_unexpected(CommitLogError::failure(services_.poison()->refusal().message()));
    }
    EpochReservation reservation = EpochReservation::reserve(services_.visibility(), sequencer);
    auto id = services_.txn_ids().next_txn_id();
    if (!id) return tl::make_unexpected(CommitLogError::failure(id.error().message()));
    steps.txn_id = *id;
    steps.commit_ts = services_.clock()->update(types::HlcTimestamp{});
    steps.records = [&envelope](std::uint64_t) -> Result<TransactionRecords> {
        TransactionRecords records;
        records.ops.push_back(Op{Op::Ddl{DdlOp{DdlOp::CommitLogCommand{encode_command_envelope(envelope)}}}});
        return records;
    };
    // Durable once it returns: a failure from there on poisons, so that a
    // retry cannot log the command twice.
    auto receipt = run_commit(services_, sequencer, std::move(reservation), steps);
    if (!receipt) return tl::make_unexpected(commit_log_error(receipt.error()));
    return *receipt;
}

CommitLogResult<std::vector<CommittedCommand>> StandaloneCommitLog::read_committed(uint64_t after_epoch,
                                                                                   uint64_t max_count) {
    std::lock_guard lock(services_.log()->mutex);
    auto plan = Wal::plan_recovery(root_, key());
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
    std::lock_guard lock(services_.log()->mutex);
    return services_.log()->wal.durable_watermark();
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
