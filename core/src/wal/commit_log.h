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
#include "platform/include/expected.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// DurableCommit: the command is durable but a later step failed.
// OutcomeUnknown: whether the command reached the disk is unknown. Both
// poison the database, so that a retry cannot commit it twice.
enum class CommitLogErrorKind { Envelope, Cancelled, DeadlineExceeded, Closed, NotLeader, Unsupported, Failure,
                                DurableCommit, OutcomeUnknown };

// What one kind of CommitLogError carries.
struct CommitLogErrorFields {
    std::optional<CommandEnvelopeError> envelope{};  // Envelope
    std::optional<std::string> leader{};             // NotLeader
    std::string text{};                              // Unsupported, Failure, DurableCommit, OutcomeUnknown
    uint64_t epoch = 0;                              // DurableCommit, OutcomeUnknown
};

class CommitLogError : public KindedError<CommitLogErrorKind, CommitLogErrorFields> {
public:
    using Kind = CommitLogErrorKind;

    static CommitLogError from_envelope(CommandEnvelopeError e) { return {Kind::Envelope, {.envelope = e}}; }
    static CommitLogError cancelled() { return {Kind::Cancelled, {}}; }
    static CommitLogError deadline_exceeded() { return {Kind::DeadlineExceeded, {}}; }
    static CommitLogError closed() { return {Kind::Closed, {}}; }
    static CommitLogError not_leader(std::optional<std::string> leader) {
        return {Kind::NotLeader, {.leader = std::move(leader)}};
    }
    static CommitLogError unsupported(std::string t) { return {Kind::Unsupported, {.text = std::move(t)}}; }
    static CommitLogError failure(std::string t) { return {Kind::Failure, {.text = std::move(t)}}; }
    static CommitLogError durable_commit(uint64_t epoch, std::string t) {
        return {Kind::DurableCommit, {.text = std::move(t), .epoch = epoch}};
    }
    static CommitLogError outcome_unknown(uint64_t epoch, std::string t) {
        return {Kind::OutcomeUnknown, {.text = std::move(t), .epoch = epoch}};
    }

    // Unsupported, Failure, DurableCommit, OutcomeUnknown.
    const std::string& text() const { return f_.text; }
    // DurableCommit, OutcomeUnknown.
    uint64_t epoch() const { return f_.epoch; }

    std::string message() const;

private:
    using KindedError::KindedError;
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
