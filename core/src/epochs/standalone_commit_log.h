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

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/wal/commit_log.h"
#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

class StandaloneCommitLog : public CommitLog {
public:
    // Commits through `services` and reads the log under `root`; both
    // outlive the log.
    StandaloneCommitLog(const CommitServices& services, const DurableDir& root, std::optional<KeyView> log_key);

    CommitLogResult<CommitReceipt> append(const CommandEnvelope& envelope, const CommitOptions& options) override;
    CommitLogResult<std::vector<CommittedCommand>> read_committed(uint64_t after_epoch, uint64_t max_count) override;
    uint64_t durable_position() override;
    CommitLogResult<std::vector<uint8_t>> create_snapshot() override;
    CommitLogResult<void> install_snapshot(std::vector<uint8_t> snapshot) override;

    const CommitServices& services() const { return services_; }

private:
    std::optional<KeyView> key() const;

    const CommitServices& services_;
    const DurableDir& root_;
    std::optional<SecretKey> key_;
};

}  // namespace rerazuder::core
