#pragma once

// The commit-log interface: commands made durable and ordered as
// transactions of their own, and read back in commit order.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/execution/clock.h"
#include "core/src/wal/command_envelope.h"
#include "platform/src/expected.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

struct CommitLogError {
    // DurableCommit: the command is durable but a later step failed.
    // OutcomeUnknown: whether the command reached the disk is unknown. Both
    // poison the database, so that a retry cannot commit it twice.
    enum class Kind { Envelope, Cancelled, DeadlineExceeded, Closed, NotLeader, Unsupported, Failure, DurableCommit,
                      OutcomeUnknown };
    Kind kind = Kind::Failure;
    CommandEnvelopeError envelope{};
    std::optional<std::string> leader;  // NotLeader
    std::string text;                   // Unsupported, Failure, DurableCommit, OutcomeUnknown
    uint64_t epoch = 0;                 // DurableCommit, OutcomeUnknown

    static CommitLogError from_envelope(CommandEnvelopeError e) { return {Kind::Envelope, e, std::nullopt, {}}; }
    static CommitLogError cancelled() { return {Kind::Cancelled, {}, std::nullopt, {}}; }
    static CommitLogError deadline_exceeded() { return {Kind::DeadlineExceeded, {}, std::nullopt, {}}; }
    static CommitLogError unsupported(std::string t) { return {Kind::Unsupported, {}, std::nullopt, std::move(t)}; }
    static CommitLogError failure(std::string t) { return {Kind::Failure, {}, std::nullopt, std::move(t)}; }
    static CommitLogError durable_commit(uint64_t epoch, std::string t) {
        return {Kind::DurableCommit, {}, std::nullopt, std::move(t), epoch};
    }
    static CommitLogError outcome_unknown(uint64_t epoch, std::string t) {
        return {Kind::OutcomeUnknown, {}, std::nullopt, std::move(t), epoch};
    }

    std::string message() const;
};

template <class T>
using CommitLogResult = tl::expected<T, CommitLogError>;

struct CommitReceipt {
    uint64_t txn_id = 0;
    types::HlcTimestamp commit_ts;
    uint64_t epoch = 0;
    uint64_t log_index = 0;
    uint64_t log_term = 0;
};

struct CommittedCommand {
    CommandEnvelope envelope;
    uint64_t epoch = 0;
    uint64_t commit_time_micros = 0;
    uint64_t log_index = 0;
    uint64_t log_term = 0;
};

struct CommitOptions {
    const std::atomic<bool>* cancelled = nullptr;
    std::optional<Instant> deadline;
};

class CommitLog {
public:
    virtual ~CommitLog() = default;
    virtual CommitLogResult<CommitReceipt> append(const CommandEnvelope& envelope, const CommitOptions& options) = 0;
    virtual CommitLogResult<std::vector<CommittedCommand>> read_committed(uint64_t after_epoch, uint64_t max_count) = 0;
    virtual uint64_t durable_position() = 0;
    virtual CommitLogResult<std::vector<uint8_t>> create_snapshot() = 0;
    virtual CommitLogResult<void> install_snapshot(std::vector<uint8_t> snapshot) = 0;
};

}  // namespace rerazuder::core
