// A commit of rows leaves the table's manifest as it was: the log holds the
// rows, and the next open replays them and rebuilds every counter the
// manifest would have carried. A commit that changes the table's runs (a
// truncate) still writes it.

#include "core/src/commit/commit_application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/src/ddl/table_ttl.h"
#include "core/src/manifest/manifest.h"
#include "core/tests/commit/killed_writer_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::cell;
using pipeline_test::counters_of;
using pipeline_test::insert;
using pipeline_test::remove;
using pipeline_test::TableCounters;

using CommitApplication = pipeline_test::KilledWriterFixture;

TEST_F(CommitApplication, RowsAloneLeaveTheManifestUntouchedWhileATruncateRewritesIt) {
    const std::uint64_t items = create("items");
    const CommitSummary first = commit_or_fail({insert(items, 1, 10)});
    ASSERT_EQ(first.inserted_row_ids.size(), 1u);
    const std::string untouched = root_.dir().read(manifest_path(items));
    ASSERT_FALSE(untouched.empty());

    commit_or_fail({insert(items, 2, 20), insert(items, 3, 30)});
    commit_or_fail({remove(items, first.inserted_row_ids[0])});
    EXPECT_EQ(root_.dir().read(manifest_path(items)), untouched);
    // A manifest behind the newest commit is what every commit now leaves:
    // the integrity check takes it as sound.
    EXPECT_TRUE(findings().empty());

    const CommitSummary truncated =
        commit_or_fail({StagedWrite{items, staged_op::Truncate{}}, insert(items, 4, 40)});
    EXPECT_NE(root_.dir().read(manifest_path(items)), untouched);
    EXPECT_EQ(stored_manifest(items).current_epoch, truncated.epoch);

    reopen();
    EXPECT_EQ(rows(items).size(), 1u);
    EXPECT_EQ(rows(items).count(4), 1u);
    EXPECT_TRUE(findings().empty());
}

// In an encrypted database every manifest is sealed, also the ones a
// truncate and a TTL policy publish, which no later commit of rows rewrites.
TEST_F(CommitApplication, InAnEncryptedDatabaseATruncateAndATtlPolicyLeaveManifestsTheNextOpenReads) {
    open_test::ScratchRoot root;
    const RootKeyCell key = open_test::test_key(7);
    auto created = root.create(key);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    std::shared_ptr<Database> database = std::move(*created);
    Schema events = testing::two_int_schema(true);
    events.columns[1].ty = TypeId(TypeKind::TimestampNanos);
    auto items = create_table(*database, "items", LiveTable{}, testing::two_int_schema(true));
    ASSERT_TRUE(items.has_value()) << items.error().message();
    ASSERT_TRUE(create_table(*database, "events", LiveTable{}, events).has_value());
    for (std::vector<StagedWrite> writes : {std::vector<StagedWrite>{insert(*items, 1, 10)},
                                            std::vector<StagedWrite>{StagedWrite{*items, staged_op::Truncate{}}}}) {
        CoreTransaction txn = begin_default_transaction(database);
        txn.writes = std::move(writes);
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
    }
    auto ttl = set_table_ttl(*database, "events", TtlRequest{{"v", 1'000'000'000}}, false);
    ASSERT_TRUE(ttl.has_value()) << ttl.error().message();
    open_test::close_or_fail(database);

    auto reopened = root.open(key);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    database = std::move(*reopened);
    EXPECT_TRUE(rows_in(*database, *items).empty());
    open_test::close_or_fail(database);
}

Schema serial_schema() {
    Schema schema = testing::two_int_schema(true);
    schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
    return schema;
}

constexpr std::int64_t kSingleRowCommits = 150;
constexpr std::int64_t kBatchRows = 50;

// Values 1..150 one row per commit, then 151..200 in one commit, each key
// drawn by AUTO_INCREMENT; then the rows of values 1..10 and of the last
// value are deleted, the last one holding the highest key handed out.
std::set<std::int64_t> surviving_values() {
    std::set<std::int64_t> values;
    for (std::int64_t v = 11; v < kSingleRowCommits + kBatchRows; ++v) values.insert(v);
    return values;
}

// The writer's commits; false when one fails.
bool write_commits(const std::shared_ptr<Database>& database, std::uint64_t serials) {
    bool failed = false;
    auto commit = [&](std::vector<StagedWrite> writes) -> std::vector<std::uint64_t> {
        CoreTransaction txn = begin_default_transaction(database);
        txn.writes = std::move(writes);
        auto committed = commit_transaction(txn);
        if (!committed) failed = true;
        return committed ? committed->inserted_row_ids : std::vector<std::uint64_t>{0};
    };
    auto serial = [&](std::int64_t value) { return StagedWrite{serials, staged_op::Insert{{cell(2, value)}}}; };
    std::vector<std::uint64_t> row_ids;
    for (std::int64_t v = 1; v <= kSingleRowCommits; ++v) row_ids.push_back(commit({serial(v)}).front());
    std::vector<StagedWrite> batch;
    for (std::int64_t v = kSingleRowCommits + 1; v <= kSingleRowCommits + kBatchRows; ++v) batch.push_back(serial(v));
    for (std::uint64_t id : commit(std::move(batch))) row_ids.push_back(id);
    if (failed) return false;
    std::vector<StagedWrite> deletions;
    for (std::size_t i = 0; i < 10; ++i) deletions.push_back(remove(serials, row_ids[i]));
    deletions.push_back(remove(serials, row_ids.back()));
    (void)commit(std::move(deletions));
    return !failed;
}

TEST_F(CommitApplication, AWriterKilledWithoutACheckpointLosesNoRowAndNoCounter) {
    const std::uint64_t serials = create("serials", serial_schema());
    const TableCounters before_crash = run_killed_writer(
        serials, [&](const std::shared_ptr<Database>& database) { return write_commits(database, serials); });

    ASSERT_NO_FATAL_FAILURE(open_after_kill(serials, before_crash));
    std::set<std::int64_t> values;
    std::set<std::int64_t> keys;
    for (const auto& [key, row] : rows(serials)) {
        keys.insert(key);
        values.insert(row.second);
    }
    EXPECT_EQ(values, surviving_values());
    EXPECT_EQ(keys.size(), values.size());
    EXPECT_GE(core().data_version(), before_crash.last_epoch);

    const TableCounters recovered = counters_of(*database_, serials);
    EXPECT_EQ(recovered.row_count, surviving_values().size());
    EXPECT_EQ(recovered.row_count, before_crash.row_count);
    EXPECT_EQ(recovered.next_row_id, before_crash.next_row_id);
    EXPECT_EQ(recovered.next_auto_increment, before_crash.next_auto_increment);

    // The next row takes the next key and row id, never one handed out
    // before the crash, even the deleted highest key's.
    const CommitSummary next = commit_or_fail({StagedWrite{serials, staged_op::Insert{{cell(2, 1000)}}}});
    ASSERT_EQ(next.inserted_row_ids.size(), 1u);
    EXPECT_EQ(next.inserted_row_ids[0], before_crash.next_row_id);
    const auto after = rows(serials);
    const auto added = std::find_if(after.begin(), after.end(), [](const auto& r) { return r.second.second == 1000; });
    ASSERT_NE(added, after.end());
    EXPECT_EQ(added->first, static_cast<std::int64_t>(before_crash.next_auto_increment));
    EXPECT_TRUE(findings().empty());
}

}  // namespace
}  // namespace rerazuder::core
