// A table's own commit of staged rows on the database's shared log leaves the
// table's manifest as it was: the log holds the rows, and the next open
// replays them and rebuilds every counter the manifest would have carried. A
// commit that changes the table's runs (a truncate) still writes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/src/manifest/manifest.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_internals.h"
#include "core/tests/commit/killed_writer_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::counters_of;
using pipeline_test::TableCounters;

// What one staged commit writes: rows (row id k, key k, value 10k), the row
// ids it deletes, and a truncate before them.
struct StagedBatch {
    std::vector<std::int64_t> keys;
    std::vector<std::uint64_t> deletions;
    bool truncate = false;
};

StagedBatch inserts(std::vector<std::int64_t> keys) {
    StagedBatch batch;
    batch.keys = std::move(keys);
    return batch;
}

void stage(TableEngine& table, const StagedBatch& batch) {
    if (batch.truncate) table.mutable_staging(table_internal).staged.stage_truncate();
    for (const std::int64_t key : batch.keys) {
        Row row;
        row.row_id = RowId{static_cast<std::uint64_t>(key)};
        row.columns[1] = Value::int64(key);
        row.columns[2] = Value::int64(10 * key);
        table.mutable_staging(table_internal).staged.stage_row(std::move(row));
    }
    table.mutable_staging(table_internal).staged.stage_deletions(batch.deletions);
}

Result<std::uint64_t> commit_staged(const Database& database, std::uint64_t table_id, const StagedBatch& batch) {
    TableLockGuard guard = lock_table(*database.core().mounted_tables().find(table_id));
    TableEngine& table = table_engine_make_mut(guard);
    stage(table, batch);
    return commit_staged_writes(table);
}

class StagedCommitManifest : public pipeline_test::KilledWriterFixture {
protected:
    std::uint64_t commit_staged_or_fail(std::uint64_t table_id, const StagedBatch& batch) const {
        auto committed = commit_staged(*database_, table_id, batch);
        EXPECT_TRUE(committed.has_value()) << committed.error().message();
        return committed.value_or(0);
    }

    std::set<std::int64_t> keys(std::uint64_t table_id) const {
        std::set<std::int64_t> out;
        for (const auto& [key, row] : rows(table_id)) out.insert(key);
        return out;
    }
};

TEST_F(StagedCommitManifest, RowsAloneLeaveTheManifestUntouchedWhileATruncateRewritesIt) {
    const std::uint64_t items = create("items");
    const std::string untouched = root_.dir().read(manifest_path(items));
    ASSERT_FALSE(untouched.empty());

    commit_staged_or_fail(items, inserts({1}));
    commit_staged_or_fail(items, inserts({2, 3}));
    StagedBatch deletion;
    deletion.deletions = {1};
    commit_staged_or_fail(items, deletion);
    EXPECT_EQ(root_.dir().read(manifest_path(items)), untouched);
    EXPECT_TRUE(findings().empty());

    StagedBatch truncate = inserts({4});
    truncate.truncate = true;
    const std::uint64_t truncated = commit_staged_or_fail(items, truncate);
    EXPECT_NE(root_.dir().read(manifest_path(items)), untouched);
    EXPECT_EQ(stored_manifest(items).current_epoch, truncated);

    reopen();
    EXPECT_EQ(keys(items), (std::set<std::int64_t>{4}));
    EXPECT_TRUE(findings().empty());
}

constexpr std::int64_t kSingleRowCommits = 150;
constexpr std::int64_t kBatchRows = 50;
constexpr std::int64_t kLastKey = kSingleRowCommits + kBatchRows;

// Keys 1..150 one row per commit, then 151..200 in one commit; then the rows
// of keys 1..10 and of the last key, the highest row id, are deleted.
std::set<std::int64_t> surviving_keys() {
    std::set<std::int64_t> out;
    for (std::int64_t key = 11; key < kLastKey; ++key) out.insert(key);
    return out;
}

// The writer's commits; false when one fails.
bool write_commits(Database& database, std::uint64_t table_id) {
    const auto commit = [&](const StagedBatch& batch) { return commit_staged(database, table_id, batch).has_value(); };
    for (std::int64_t key = 1; key <= kSingleRowCommits; ++key) {
        if (!commit(inserts({key}))) return false;
    }
    StagedBatch batch;
    for (std::int64_t key = kSingleRowCommits + 1; key <= kLastKey; ++key) batch.keys.push_back(key);
    if (!commit(batch)) return false;
    StagedBatch deletions;
    for (std::uint64_t row_id = 1; row_id <= 10; ++row_id) deletions.deletions.push_back(row_id);
    deletions.deletions.push_back(static_cast<std::uint64_t>(kLastKey));
    return commit(deletions);
}

TEST_F(StagedCommitManifest, AWriterKilledWithoutACheckpointLosesNoRowAndNoCounter) {
    const std::uint64_t items = create("items");
    const TableCounters before_crash = run_killed_writer(
        items, [&](const std::shared_ptr<Database>& database) { return write_commits(*database, items); });
    ASSERT_EQ(before_crash.next_row_id, static_cast<std::uint64_t>(kLastKey) + 1);

    ASSERT_NO_FATAL_FAILURE(open_after_kill(items, before_crash));
    const std::set<std::int64_t> expected = surviving_keys();
    EXPECT_EQ(keys(items), expected);
    for (const auto& [key, row] : rows(items)) {
        EXPECT_EQ(row.first, static_cast<std::uint64_t>(key));
        EXPECT_EQ(row.second, 10 * key);
    }
    EXPECT_GE(core().data_version(), before_crash.last_epoch);
    const TableCounters recovered = counters_of(*database_, items);
    EXPECT_EQ(recovered.row_count, expected.size());
    EXPECT_EQ(recovered.row_count, before_crash.row_count);
    EXPECT_EQ(recovered.next_row_id, before_crash.next_row_id);

    // The deleted highest row id stays used: staging it again is refused
    // before anything is logged, and the next id commits.
    auto reused = commit_staged(*database_, items, inserts({kLastKey}));
    ASSERT_FALSE(reused.has_value());
    EXPECT_EQ(reused.error().kind(), ErrorKind::InvalidArgument) << reused.error().message();
    {
        TableLockGuard guard = lock_table(*core().mounted_tables().find(items));
        table_engine_make_mut(guard).mutable_staging(table_internal).staged.clear();
    }
    commit_staged_or_fail(items, inserts({kLastKey + 1}));
    EXPECT_EQ(keys(items).count(kLastKey + 1), 1u);
    EXPECT_TRUE(findings().empty());
}

}  // namespace
}  // namespace rerazuder::core
