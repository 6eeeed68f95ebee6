#pragma once

// The commit log of a standalone database: every command is a transaction of
// its own in the database's write-ahead log.
//
// The epoch, transaction id and commit timestamp are drawn and the command is
// appended under the commit sequencer, so epochs and timestamps keep one
// order for every committer of the database; the sync runs after the
// sequencer and the log's lock are released, so concurrent commits share it.
// A failure before anything reaches the log abandons the epoch and is an
// ordinary failure. A failed append or sync poisons the database and reports
// OutcomeUnknown; once the record is durable the epoch is published whatever
// follows, and a later failure poisons the database and reports
// DurableCommit. A poisoned database's log refuses every command.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/encryption/secret_bytes.h"
#include "core/src/wal/commit_log.h"
#include "core/src/wal/commit_services.h"
#include "core/src/wal/txn_id_allocator.h"
#include "types/src/hlc/hlc.h"

namespace rerazuder::core {

// What the commit log shares with the database it belongs to.
struct CommitLogServices {
    std::string db_path;
    std::shared_ptr<LifecycleCell> lifecycle;
    std::shared_ptr<PoisonFlag> poison;
    std::shared_ptr<WalLock> log;
    std::shared_ptr<SyncCoordinator> sync;
    std::shared_ptr<CommitVisibility> visibility;
    std::shared_ptr<SequencerMutex> sequencer;
    std::shared_ptr<TxnIdAllocator> txn_ids;
    std::shared_ptr<types::Hlc> clock;
    std::shared_ptr<CommitTimestampMap> timestamps;
};

class StandaloneCommitLog : public CommitLog {
public:
    StandaloneCommitLog(CommitLogServices services, std::optional<KeyView> log_key);

    CommitLogResult<CommitReceipt> append(const CommandEnvelope& envelope, const CommitOptions& options) override;
    CommitLogResult<std::vector<CommittedCommand>> read_committed(uint64_t after_epoch, uint64_t max_count) override;
    uint64_t durable_position() override;
    CommitLogResult<std::vector<uint8_t>> create_snapshot() override;
    CommitLogResult<void> install_snapshot(std::vector<uint8_t> snapshot) override;

    const CommitLogServices& services() const { return services_; }

private:
    std::optional<KeyView> key() const;

    CommitLogServices services_;
    std::optional<SecretKey> key_;
};

// Refuses a transaction one of whose operations would not fit a frame, before
// anything of it is written: a refused commit then leaves no frames behind.
Result<void> check_transaction_fits(const Wal& wal, uint64_t txn_id, std::vector<Op>& ops);

// Appends a data commit's operations through Wal::append, then its commit
// timestamp and commit marker; returns the last frame's sequence. The caller
// holds the log lock and has reserved the epoch. The first failure stops the
// append with Failure (the failing step's text).
CommitLogResult<uint64_t> append_transaction_to_wal(Wal& wal, uint64_t txn_id, uint64_t epoch,
                                                    types::HlcTimestamp commit_ts, std::vector<Op> ops,
                                                    std::vector<AddedRun> added_runs);

// Makes the log durable up to `position` through the group commit (a failed
// sync poisons the database there), after the fault point
// "commit.sync.before", and returns the receipt with the given commit
// timestamp. A failure is Failure with the
// failing step's text. Called without the sequencer or the log's lock, so
// that commits appended meanwhile share the sync.
CommitLogResult<CommitReceipt> stamp_durable_commit(WalLock& log, SyncCoordinator& sync, uint64_t txn_id,
                                                    uint64_t epoch, uint64_t position, types::HlcTimestamp commit_ts);

}  // namespace rerazuder::core
