// The database checkpoint keeps the log short however small the tables stay:
// a clean close writes out what only the log holds and trims it, and a log
// grown by many opens without a close is checkpointed by the next commit.

#include "core/src/maintenance/database_checkpoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/src/database/table_lookup.h"
#include "core/src/maintenance/log_trimming.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;

// The closed segments a trim keeps, the newest one with a commit time, the
// active one and the one the next open starts.
constexpr std::size_t kBoundedSegments = kDefaultWalSegmentsToKeep + 3;

class DatabaseCheckpoint : public pipeline_test::PipelineFixture {
protected:
    std::size_t log_segments() const {
        std::size_t count = 0;
        for (const std::string& name : root_.dir().names("_wal")) count += name.starts_with("seg-") ? 1 : 0;
        return count;
    }

    std::uint64_t flushed_epoch(std::uint64_t table_id) const {
        return mounted_flushed_epoch(core(), table_id).value_or(0);
    }
};

TEST_F(DatabaseCheckpoint, EveryCloseWritesOutWhatOnlyTheLogHeldAndTrimsIt) {
    const std::uint64_t items = create("items");
    const std::uint64_t idle = create("idle");
    for (std::int64_t k = 1; k <= 12; ++k) {
        const CommitSummary committed = commit_or_fail({insert(items, k, 10 * k)});
        reopen();
        // Nothing is left for the open to replay.
        EXPECT_EQ(flushed_epoch(items), committed.epoch);
        EXPECT_GE(flushed_epoch(idle), committed.epoch);
        EXPECT_LE(log_segments(), kBoundedSegments);
    }
    const pipeline_test::VisibleRows rows = this->rows(items);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.at(12).second, 120);
    EXPECT_TRUE(this->rows(idle).empty());
}

TEST_F(DatabaseCheckpoint, ALogGrownByOpensWithoutACloseIsCheckpointedByTheNextCommit) {
    const std::uint64_t items = create("items");
    std::int64_t k = 0;
    for (std::uint64_t open = 0; open <= kCheckpointLogSegments; ++open, ++k) {
        commit_or_fail({insert(items, k, k)});
        reopen_after_crash();
    }
    ASSERT_GT(log_segments(), kCheckpointLogSegments);
    const CommitSummary committed = commit_or_fail({insert(items, k, k)});
    EXPECT_EQ(flushed_epoch(items), committed.epoch);
    EXPECT_LE(log_segments(), kBoundedSegments);
    reopen_after_crash();
    EXPECT_EQ(rows(items).size(), static_cast<std::size_t>(k + 1));
}

}  // namespace
}  // namespace rerazuder::core
