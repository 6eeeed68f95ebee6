// Every kind of the memory governor's, the command envelope's and the commit
// log's errors with its message, one row each.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/memory_governor/memory_governor_error.h"
#include "core/src/wal/command_envelope.h"
#include "core/src/wal/commit_log.h"

namespace rerazuder::core {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

void expect_rows(const Rows& rows) {
    for (const auto& [got, expected] : rows) EXPECT_EQ(got, expected);
}

TEST(ErrorKindMessages, MemoryGovernorError) {
    expect_rows({
        {MemoryGovernorError::invalid_config("max_bytes must be nonzero").display(),
         "invalid memory governor configuration: max_bytes must be nonzero"},
        {MemoryGovernorError::exhausted(MemoryClass::Compaction, 4096, 100).display(),
         "memory reservation of 4096 bytes for compaction rejected: 100 bytes available"},
        {MemoryGovernorError::low_priority_rejected(MemoryClass::Backup).display(),
         "low-priority memory reservation for backup rejected: memory pressure (S1E-003 escalation step 1)"},
    });
}

TEST(ErrorKindMessages, CommandEnvelopeError) {
    expect_rows({
        {CommandEnvelopeError::unsupported_version(2).message(),
         "unsupported command-envelope format version 2 (supported 1..=1)"},
        {CommandEnvelopeError::checksum_mismatch().message(), "command-envelope checksum mismatch"},
        {CommandEnvelopeError::truncated(60, 59).message(),
         "command envelope truncated: expected at least 60 bytes, got 59"},
        {CommandEnvelopeError::trailing_bytes(10).message(), "command envelope has 10 trailing bytes"},
        {CommandEnvelopeError::payload_too_large(67108865).message(), "command payload too large: 67108865 bytes"},
    });
}

TEST(ErrorKindMessages, CommitLogError) {
    expect_rows({
        {CommitLogError::from_envelope(CommandEnvelopeError::trailing_bytes(3)).message(),
         "command envelope has 3 trailing bytes"},
        {CommitLogError::cancelled().message(), "operation cancelled"},
        {CommitLogError::deadline_exceeded().message(), "deadline exceeded"},
        {CommitLogError::closed().message(), "commit log is closed"},
        {CommitLogError::not_leader(std::nullopt).message(), "not the leader (current leader: None)"},
        {CommitLogError::not_leader("n2").message(), "not the leader (current leader: Some(n2))"},
        {CommitLogError::unsupported("snapshots").message(), "unsupported operation: snapshots"},
        {CommitLogError::failure("disk full").message(), "commit log failure: disk full"},
        {CommitLogError::durable_commit(7, "publish failed").message(),
         Error::durable_commit(7, "publish failed").message()},
        {CommitLogError::outcome_unknown(8, "sync failed").message(),
         Error::commit_outcome_unknown(8, "sync failed").message()},
    });
}

}  // namespace
}  // namespace rerazuder::core
