// A table's own commit of staged rows on the database's shared log leaves the
// table's manifest as it was: the log holds the rows, and the next open
// replays them and rebuilds every counter the manifest would have carried. A
// commit that changes the table's runs (a truncate) still writes it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/src/maintenance/integrity_check.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/staged_commit.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::PipelineFixture;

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
    if (batch.truncate) table.staged_truncate = 0;
    for (const std::int64_t key : batch.keys) {
        Row row;
        row.row_id = RowId{static_cast<std::uint64_t>(key)};
        row.columns[1] = Value::int64(key);
        row.columns[2] = Value::int64(10 * key);
        table.staged_rows.push_back(std::move(row));
    }
    table.staged_deletions = batch.deletions;
}

Result<std::uint64_t> commit_staged(const Database& database, std::uint64_t table_id, const StagedBatch& batch) {
    TableLockGuard guard = lock_table(*database.core().mounted_tables().find(table_id));
    TableEngine& table = table_engine_make_mut(guard);
    stage(table, batch);
    return commit_staged_writes(table);
}

// What the writer's table held in memory just before it was killed.
struct TableCounters {
    std::uint64_t next_row_id = 0;
    std::uint64_t row_count = 0;
    std::uint64_t last_epoch = 0;
};

TableCounters counters_of(const Database& database, std::uint64_t table_id) {
    const TableLockGuard guard = lock_table(*database.core().mounted_tables().find(table_id));
    return TableCounters{guard.table().next_row_id, guard.table().row_count, database.core().data_version()};
}

class StagedCommitManifest : public PipelineFixture {
protected:
    std::string manifest_path(std::uint64_t table_id) const {
        return "tables/" + std::to_string(table_id) + "/" + kManifestFileName;
    }

    Manifest stored_manifest(std::uint64_t table_id) const {
        auto manifest = Manifest::load(root_.dir().at("tables/" + std::to_string(table_id)), std::nullopt);
        EXPECT_TRUE(manifest.has_value()) << manifest.error().message();
        return manifest.value_or(Manifest{});
    }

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

    std::vector<IntegrityFinding> findings() const {
        auto found = check_database(core(), nullptr);
        EXPECT_TRUE(found.has_value()) << found.error().message();
        return found.value_or(std::vector<IntegrityFinding>{});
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

[[noreturn]] void write_and_crash(const open_test::ScratchRoot& root, std::uint64_t table_id, int report) {
    auto opened = root.open();
    if (!opened) ::_exit(2);
    const std::shared_ptr<Database> database = *opened;
    auto commit = [&](const StagedBatch& batch) {
        if (!commit_staged(*database, table_id, batch)) ::_exit(3);
    };
    for (std::int64_t key = 1; key <= kSingleRowCommits; ++key) commit(inserts({key}));
    StagedBatch batch;
    for (std::int64_t key = kSingleRowCommits + 1; key <= kLastKey; ++key) batch.keys.push_back(key);
    commit(batch);
    StagedBatch deletions;
    for (std::uint64_t row_id = 1; row_id <= 10; ++row_id) deletions.deletions.push_back(row_id);
    deletions.deletions.push_back(static_cast<std::uint64_t>(kLastKey));
    commit(deletions);

    const TableCounters counters = counters_of(*database, table_id);
    if (::write(report, &counters, sizeof counters) != static_cast<ssize_t>(sizeof counters)) ::_exit(4);
    ::raise(SIGKILL);
    ::_exit(5);
}

TEST_F(StagedCommitManifest, AWriterKilledWithoutACheckpointLosesNoRowAndNoCounter) {
    const std::uint64_t items = create("items");
    // The writer opens the root in a child process: this one lets it go.
    open_test::close_or_fail(database_);
    database_.reset();

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        write_and_crash(root_, items, pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    TableCounters before_crash;
    const ssize_t got = ::read(pipe_ends[0], &before_crash, sizeof before_crash);
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof before_crash));
    ASSERT_EQ(before_crash.next_row_id, static_cast<std::uint64_t>(kLastKey) + 1);

    // Nothing but the log holds the commits.
    const Manifest lagging = stored_manifest(items);
    EXPECT_LT(lagging.current_epoch, before_crash.last_epoch);
    EXPECT_LT(lagging.next_row_id, before_crash.next_row_id);
    EXPECT_EQ(lagging.flushed_epoch, 0u);

    auto opened = root_.open();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    database_ = *opened;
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
        table_engine_make_mut(guard).staged_rows.clear();
    }
    commit_staged_or_fail(items, inserts({kLastKey + 1}));
    EXPECT_EQ(keys(items).count(kLastKey + 1), 1u);
    EXPECT_TRUE(findings().empty());
}

}  // namespace
}  // namespace rerazuder::core
