#pragma once

// The commit log of a standalone database: every command is a transaction of
// its own in the database's write-ahead log.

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
    std::shared_ptr<WalLock> log;
    std::shared_ptr<SyncCoordinator> sync;
    std::shared_ptr<CommitVisibility> visibility;
    std::shared_ptr<std::mutex> sequencer;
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

// Appends a data commit's operations through Wal::append, then its commit
// timestamp and commit marker; returns the last frame's sequence. The caller
// holds the log lock and has reserved the epoch.
CommitLogResult<uint64_t> append_transaction(Wal& wal, uint64_t txn_id, uint64_t epoch,
                                             types::HlcTimestamp commit_ts, std::vector<Op> ops,
                                             std::vector<AddedRun> added_runs);

// Makes everything up to `position` durable (poisoning the database when the
// sync fails) and returns the receipt, with a fresh timestamp from the clock
// when none is given. On success the epoch's timestamp is remembered.
CommitLogResult<CommitReceipt> sync_commit(const CommitLogServices& services, uint64_t txn_id, uint64_t epoch,
                                  uint64_t position, std::optional<types::HlcTimestamp> commit_ts);

}  // namespace rerazuder::core
