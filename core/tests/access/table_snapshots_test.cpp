/*
 * Checks that a snapshot goes on reading the rows of its own epoch while the live table commits,
 * deletes and checkpoints. Most tests commit through the mounted docs fixture, open a cursor,
 * change the table, and then compare the cursor's rows with those of a later one. They also look
 * into the table's operation registry, where a snapshot is listed from its opening until its
 * cursor is destroyed, so many cursors sit in optionals that a test can reset at a chosen point.
 * Other tests take the reader state directly and try to write through a copy of it. The last one
 * closes and reopens a database to see that snapshots cost it no rows.
 */
#include "core/src/access/table_snapshots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/database/table_handle.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_snapshot.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/database/secure_table_fixture.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using database_test::CoreOptions;
using database_test::doc;
using database_test::docs_entry;
using database_test::kDocsTableId;
using database_test::MountedDocs;
using database_test::user;

// Gives alice a role that may select and wendy one that may insert but not select, so that the
// authorization test has a known user who must still be refused.
Catalog docs_catalog(bool require_auth) {
    Catalog catalog;
    catalog.tables = {docs_entry()};
    catalog.next_table_id = kDocsTableId + 1;
    catalog.security_version = 1;
    catalog.require_auth = require_auth;
    catalog.roles = {RoleEntry{"reader", {Permission::select("docs")}, 1},
                     RoleEntry{"writer", {Permission::insert("docs")}, 1}};
    catalog.users = {user(1, "alice", {"reader"}), user(2, "wendy", {"writer"})};
    return catalog;
}

CoreOptions docs_options(bool require_auth = false) {
    CoreOptions options;
    options.catalog = docs_catalog(require_auth);
    return options;
}

// Row id -> score of the rows a cursor sees.
std::map<std::uint64_t, std::int64_t> scores(const SnapshotCursor& cursor) {
    std::map<std::uint64_t, std::int64_t> out;
    auto rows = cursor.rows();
    EXPECT_TRUE(rows.has_value());
    // A function that returns a value cannot use ASSERT, so a failed read is recorded above and
    // ends here with an empty map.
    if (!rows) return out;
    // Rows are keyed by id, so their order is not compared, and an id that came twice would show
    // up once with its later score.
    for (const Row& row : *rows) out[row.row_id.value] = row.columns.at(4).as_int64();
    return out;
}

// Counts the listed operations of one kind. It takes the registry's mutex itself, so the caller
// must not be holding it.
std::size_t registered(const TableEngine& table, std::uint32_t kind) {
    std::lock_guard lock(table.services().operations->mu);
    std::size_t count = 0;
    for (const auto& [id, entry] : table.services().operations->operations) count += entry.kind == kind ? 1 : 0;
    return count;
}

// What each listed operation of `kind` says it is, by its epoch.
std::multimap<std::uint64_t, std::string> described(const TableEngine& table, std::uint32_t kind) {
    std::lock_guard lock(table.services().operations->mu);
    // Two snapshots may share an epoch; a multimap keeps both entries where a map would drop one.
    std::multimap<std::uint64_t, std::string> out;
    for (const auto& [id, entry] : table.services().operations->operations) {
        // The text is produced at this moment and not when the operation was registered. A
        // description that looked at the table's present epoch would therefore give itself away
        // here.
        if (entry.kind == kind) out.emplace(entry.epoch, entry.describe());
    }
    return out;
}

class TableSnapshotTest : public ::testing::Test {
protected:
    // Takes the options as an argument so that the fixture with authentication can pass its own;
    // tests on this class use the default without it.
    explicit TableSnapshotTest(CoreOptions options = docs_options()) : docs_(std::move(options)) {}

    Result<SnapshotCursor> open(const Database& database, ReadTarget target = ReadTarget::current(),
                                std::string_view table = "docs") {
        return open_table_snapshot(database, table, std::nullopt, target);
    }

    MountedDocs docs_;
    // Declared after docs_ because its initialiser uses it: members are built in the order of
    // declaration and destroyed in reverse.
    Database database_{docs_.shared(), std::nullopt, true};
};

TEST_F(TableSnapshotTest, ASnapshotKeepsReadingWhatTheTableHeldWhenItWasTaken) {
    const std::uint64_t first = docs_.commit({doc(1, "a", "s", 10), doc(2, "b", "s", 20)});
    auto snapshot = open(database_);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
    EXPECT_EQ(snapshot->epoch(), first);

    // Row 1's new version takes a fresh id.
    docs_.commit({doc(4, "a", "s", 11), doc(3, "c", "s", 30)}, {1, 2});
    {
        // Compaction-like churn: the table drains its memtable into a run.
        TableLockGuard guard = lock_table(docs_.handle());
        TableEngine& table = table_engine_make_mut(guard);
        // With a threshold of 1 even these few rows are enough for the checkpoint to write a run.
        table.set_flush_threshold(1);
        ASSERT_TRUE(checkpoint_table(table, *primary_key_index_maintenance()).has_value());
    }
    // Rows 1 and 2 were deleted by the second commit and the memtable has been drained since, yet
    // the first cursor still finds both with their old scores.
    EXPECT_EQ(scores(*snapshot), (std::map<std::uint64_t, std::int64_t>{{1, 10}, {2, 20}}));
    auto later = open(database_);
    ASSERT_TRUE(later.has_value());
    // The live table now holds the replacement for row 1 under id 4, together with row 3.
    EXPECT_EQ(scores(*later), (std::map<std::uint64_t, std::int64_t>{{3, 30}, {4, 11}}));

    // Each snapshot published a view; the first keeps its own.
    const TableEngine& table = *lock_table(docs_.handle()).share();
    const auto first_view = snapshot->table().services().read_view->load();
    const auto second_view = later->table().services().read_view->load();
    // Both views are dereferenced or compared below, so the test stops here if either is absent.
    ASSERT_TRUE(first_view && second_view);
    EXPECT_NE(first_view, second_view);
    // The table points at the view published last, while the first snapshot keeps a reference to
    // the older one.
    EXPECT_EQ(table.services().read_view->load(), second_view);
    EXPECT_EQ(first_view->visible_epoch, first);
    // The state inside a view holds no view of its own, so views do not chain up and keep older
    // ones alive.
    EXPECT_EQ(first_view->state->services().read_view, nullptr);
    // Its commit sink is cut off from the table, so a write made on this state has nowhere to go.
    EXPECT_TRUE(first_view->state->staging().commit_sink.is_detached());
}

// A snapshot's entry names its table and epoch for as long as it is listed,
// whatever the table published since, and goes with the snapshot.
TEST_F(TableSnapshotTest, EachSnapshotEntryDescribesItsOwnTableAndEpoch) {
    docs_.commit({doc(1, "a", "s", 10)});
    // The optional lets the test end this snapshot by reset() while the others live on. value()
    // throws if the opening failed.
    std::optional<SnapshotCursor> one(open(database_).value());
    docs_.commit({doc(2, "b", "s", 20)});
    std::optional<SnapshotCursor> two(open(database_).value());
    const std::uint64_t first = one->table().services().read_view->load()->visible_epoch;
    const std::uint64_t second = two->table().services().read_view->load()->visible_epoch;
    // The epochs must differ, or the expected map could not tell one entry from the other.
    ASSERT_LT(first, second);
    const TableEngine& table = *lock_table(docs_.handle()).share();
    const auto text = [](std::uint64_t epoch) { return fmt::format("snapshot of docs at epoch {}", epoch); };
    EXPECT_EQ(described(table, kSnapshotOperationKind),
              (std::multimap<std::uint64_t, std::string>{{first, text(first)}, {second, text(second)}}));
    // Ends the oldest snapshot and then moves the table on. The second entry has to keep its text
    // although the table's epoch has changed since, and the first has to be gone.
    one.reset();
    docs_.commit({doc(3, "c", "s", 30)});
    std::optional<SnapshotCursor> three(open(database_).value());
    const std::uint64_t third = three->table().services().read_view->load()->visible_epoch;
    EXPECT_EQ(described(table, kSnapshotOperationKind),
              (std::multimap<std::uint64_t, std::string>{{second, text(second)}, {third, text(third)}}));
    two.reset();
    three.reset();
    EXPECT_TRUE(described(table, kSnapshotOperationKind).empty());
}

TEST_F(TableSnapshotTest, EachSnapshotIsListedInItsTableRegistryUntilItGoes) {
    docs_.commit({doc(1, "a", "s", 10)});
    const std::shared_ptr<OperationRegistry> registry = lock_table(docs_.handle()).share()->services().operations;
    // An unrelated operation in the same registry. It has to outlast both snapshots, which shows
    // that a snapshot takes away its own entry and no other.
    auto build = register_operation(registry, 5, 1, [] { return std::string("index build"); });
    std::optional<SnapshotCursor> one(open(database_).value());
    std::optional<SnapshotCursor> two(open(database_).value());
    const TableEngine& table = *lock_table(docs_.handle()).share();
    // Both snapshots were taken at the same epoch and still count as two entries.
    EXPECT_EQ(registered(table, kSnapshotOperationKind), 2u);
    one.reset();
    EXPECT_EQ(registered(table, kSnapshotOperationKind), 1u);
    EXPECT_EQ(registered(table, 5), 1u);
    two.reset();
    EXPECT_EQ(registered(table, kSnapshotOperationKind), 0u);
    EXPECT_EQ(registered(table, 5), 1u);
}

// Snapshots of a table that did not change between them read one shared
// state, each still listed on its own; a commit or a checkpoint gives the
// next snapshot a new state and never reaches the one shared before.
TEST_F(TableSnapshotTest, SnapshotsOfAnUnchangedTableShareAStateNoLaterChangeReaches) {
    docs_.commit({doc(1, "a", "s", 10), doc(2, "b", "s", 20)});
    std::optional<SnapshotCursor> one(open(database_).value());
    std::optional<SnapshotCursor> two(open(database_).value());
    // Compares addresses and not contents: the second snapshot reuses the first one's state
    // instead of building an equal one.
    EXPECT_EQ(&one->table(), &two->table());
    const std::shared_ptr<const TableEngine> table = lock_table(docs_.handle()).share();
    EXPECT_EQ(registered(*table, kSnapshotOperationKind), 2u);

    // Adds row 3 and deletes row 1, so the old and the new state differ in both directions.
    docs_.commit({doc(3, "c", "s", 30)}, {1});
    std::optional<SnapshotCursor> three(open(database_).value());
    EXPECT_NE(&three->table(), &one->table());
    const std::map<std::uint64_t, std::int64_t> before{{1, 10}, {2, 20}};
    const std::map<std::uint64_t, std::int64_t> after{{2, 20}, {3, 30}};
    EXPECT_EQ(scores(*one), before);
    EXPECT_EQ(scores(*two), before);
    EXPECT_EQ(scores(*three), after);
    one.reset();
    // The state belongs to both cursors, so ending the first must not take it away from the
    // second.
    EXPECT_EQ(scores(*two), before);
    two.reset();

    {
        // The rows move from memory into a run: the table changed, its rows did not.
        TableLockGuard guard = lock_table(docs_.handle());
        TableEngine& mutable_table = table_engine_make_mut(guard);
        mutable_table.set_flush_threshold(1);
        ASSERT_TRUE(checkpoint_table(mutable_table, *primary_key_index_maintenance()).has_value());
    }
    std::optional<SnapshotCursor> four(open(database_).value());
    EXPECT_NE(&four->table(), &three->table());
    // The third snapshot was taken while its rows were still in memory, so it refers to no run.
    // The fourth came after the checkpoint and does, though both return the same scores.
    EXPECT_TRUE(three->table().files().run_refs.empty());
    EXPECT_FALSE(four->table().files().run_refs.empty());
    EXPECT_EQ(scores(*three), after);
    EXPECT_EQ(scores(*four), after);
    // Just the third and fourth are left; the first two took their entries with them.
    EXPECT_EQ(registered(*table, kSnapshotOperationKind), 2u);
    three.reset();
    four.reset();
    EXPECT_EQ(registered(*table, kSnapshotOperationKind), 0u);
}

TEST_F(TableSnapshotTest, StagedWritesStayWithTheTableAndWritesThroughAReaderAreRefused) {
    docs_.commit({doc(1, "a", "s", 10)});
    TableLockGuard guard = lock_table(docs_.handle());
    TableEngine& table = table_engine_make_mut(guard);
    // Stages a row, a deletion and a truncate without committing, so that each kind of staged
    // write could leak into the reader.
    table.staged_writes().stage_fresh_row(doc(2, "b", "s", 20));
    table.staged_writes().stage_deletion(1);
    table.staged_writes().stage_truncate();
    // Called with the table lock held, as the guard above lives to the end of the test.
    auto reader = shared_reader_state(table, *primary_key_index_maintenance());
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    EXPECT_TRUE((*reader)->staging().staged.rows().empty());
    EXPECT_TRUE((*reader)->staging().staged.empty());
    EXPECT_TRUE((*reader)->staging().staged.deletions().empty());
    EXPECT_FALSE((*reader)->staging().staged.truncates());
    // Making the reader must not consume what the table has staged: the row, the deletion and the
    // truncate are still waiting there.
    EXPECT_EQ(table.staging().staged.rows().size(), 1u);
    EXPECT_EQ(table.staging().staged.deletions().size(), 1u);
    EXPECT_TRUE(table.staging().staged.truncates());

    // The shared state is read only; a copy of it, written through, has no
    // way to the table.
    const std::uint64_t writes = table.counters().write_count;
    // The reader is shared and const, so staging needs a copy of the engine. The copy takes over
    // the detached commit sink, which is why the commit below is refused.
    TableEngine copy = **reader;
    copy.staged_writes().stage_row(doc(3, "c", "s", 30));
    auto written = commit_staged_writes(copy);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::ReadOnlyReplica);
    EXPECT_EQ(table.counters().write_count, writes);
    // One row and not two: row 3 was staged in the copy and did not arrive in the table.
    EXPECT_EQ(table.staging().staged.rows().size(), 1u);
}

// With nothing staged in the table, a reader's staging is its view's: a
// write staged through a copy of the reader is refused and reaches neither
// the reader, the view, the table nor the next reader.
TEST_F(TableSnapshotTest, AWriteThroughACopyOfAReaderOfAnUnstagedTableStaysInIt) {
    docs_.commit({doc(1, "a", "s", 10)});
    TableLockGuard guard = lock_table(docs_.handle());
    TableEngine& table = table_engine_make_mut(guard);
    auto reader = shared_reader_state(table, *primary_key_index_maintenance());
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    // Fetched before the write so that the view itself can be checked afterwards, and not just the
    // reader that came from it.
    const auto view = (*reader)->services().read_view->load();
    ASSERT_TRUE(view);
    const std::uint64_t writes = table.counters().write_count;
    TableEngine copy = **reader;
    copy.staged_writes().stage_row(doc(2, "b", "s", 20));
    copy.staged_writes().stage_truncate();
    auto written = commit_staged_writes(copy);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::ReadOnlyReplica);
    // The refused commit leaves the row staged in the copy. This also proves that the write was
    // really staged, without which the empty checks below would mean little.
    EXPECT_EQ(copy.staging().staged.rows().size(), 1u);
    EXPECT_TRUE((*reader)->staging().staged.empty());
    EXPECT_TRUE(view->state->staging().staged.empty());
    EXPECT_TRUE(table.staging().staged.empty());
    EXPECT_EQ(table.counters().write_count, writes);
    // A reader made after the refused write would show the row if the copy had shared its staging
    // with the table or the view.
    auto next = shared_reader_state(table, *primary_key_index_maintenance());
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_TRUE((*next)->staging().staged.empty());
    EXPECT_TRUE((*next)->staging().commit_sink.is_detached());
}

// Each refusal has to give back whatever the opening had taken by then: the pin on an epoch and
// the entry in the registry.
TEST_F(TableSnapshotTest, RefusalsLeaveNothingPinned) {
    docs_.commit({doc(1, "a", "s", 10)});
    struct Case {
        const char* what;
        std::string_view table;
        ReadTarget target;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"unknown table", "nope", ReadTarget::current(), ErrorKind::NotFound},
        {"epoch in the future", "docs", ReadTarget::as_of_epoch(50), ErrorKind::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto snapshot = open(database_, c.target, c.table);
        ASSERT_FALSE(snapshot.has_value());
        EXPECT_EQ(snapshot.error().kind(), c.kind);
    }
    // A pin left behind by a failed opening would show up here as an oldest pinned epoch.
    EXPECT_FALSE(docs_.core().epoch_pins()->oldest_pinned().has_value());
    EXPECT_EQ(registered(*lock_table(docs_.handle()).share(), kSnapshotOperationKind), 0u);
}

// The same fixture over a catalog that demands authentication. It inherits the helpers but does
// not run the tests of its base again.
class TableSnapshotAuthTest : public TableSnapshotTest {
protected:
    TableSnapshotAuthTest() : TableSnapshotTest(docs_options(true)) {}
};

TEST_F(TableSnapshotAuthTest, OnlyAPrincipalThatMaySelectTakesASnapshot) {
    docs_.commit({doc(1, "a", "s", 10)});
    const Catalog catalog = docs_.core().catalog().snapshot();
    struct Case {
        const char* user;
        const char* outcome;
    };
    const Case cases[] = {{nullptr, "AuthRequired"}, {"wendy", "PermissionDenied"}, {"alice", "ok"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "no principal");
        std::optional<Principal> principal;
        for (const UserEntry& entry : catalog.users) {
            // The null check has to come first, since comparing a string with a null pointer is
            // undefined. For the case without a user the principal stays empty.
            if (c.user != nullptr && entry.username == c.user) principal = build_principal(entry, catalog.roles);
        }
        Database handle(docs_.shared(), principal, true);
        auto snapshot = open(handle);
        // Turns success and the kinds of error into text, so that one table of cases can hold
        // both.
        EXPECT_EQ(snapshot ? std::string("ok") : std::string(error_kind_name(snapshot.error().kind())), c.outcome);
    }
    // Alice's snapshot ended with its pass through the loop, so the registry is empty again.
    EXPECT_EQ(registered(*lock_table(docs_.handle()).share(), kSnapshotOperationKind), 0u);
}

constexpr std::uint64_t kTable = 3;

// Commits the rows from to to, both ends included, in one commit: 4 and 5 give rows 4 and 5 with
// 40 and 50 in column 2. The table must already be mounted, as the lookup is dereferenced without
// a check.
void commit_values(const Database& database, std::int64_t from, std::int64_t to) {
    TableLockGuard guard = lock_table(*database.core().mounted_tables().find(kTable));
    TableEngine& table = table_engine_make_mut(guard);
    for (std::int64_t i = from; i <= to; ++i) {
        Row row;
        row.row_id = RowId{static_cast<std::uint64_t>(i)};
        row.columns[1] = Value::int64(i);
        row.columns[2] = Value::int64(10 * i);
        table.staged_writes().stage_row(std::move(row));
    }
    ASSERT_TRUE(commit_staged_writes(table).has_value());
}

// Returns the ids in the order the cursor yields them, so the comparisons check that order too.
std::vector<std::uint64_t> row_ids(const SnapshotCursor& cursor) {
    std::vector<std::uint64_t> ids;
    auto rows = cursor.rows();
    EXPECT_TRUE(rows.has_value());
    if (rows) {
        for (const Row& row : *rows) ids.push_back(row.row_id.value);
    }
    return ids;
}

TEST(TableSnapshotReopenTest, TakingSnapshotsLosesNothingTheNextOpenRecovers) {
    open_test::ScratchRoot root;
    auto database = root.create();
    ASSERT_TRUE(database.has_value()) << database.error().message();
    open_test::add_live_table(**database, catalog_testing::live_table(kTable, "t", 0), nullptr);
    commit_values(**database, 1, 3);
    {
        auto snapshot = open_table_snapshot(**database, "t", std::nullopt, ReadTarget::current());
        ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
        // Frozen by the snapshot, then written on and checkpointed.
        commit_values(**database, 4, 5);
        {
            // The guard lives in this block alone because commit_values() locks the table itself
            // and is called again right after.
            TableLockGuard guard = lock_table(*(*database)->core().mounted_tables().find(kTable));
            TableEngine& table = table_engine_make_mut(guard);
            table.set_flush_threshold(1);
            ASSERT_TRUE(checkpoint_table(table, *primary_key_index_maintenance()).has_value());
        }
        // Row 6 comes after the checkpoint, so the reopened database has to bring back both
        // checkpointed rows and a later commit.
        commit_values(**database, 6, 6);
        // Rows 4 to 6 were committed after the snapshot was taken and must not appear in it.
        EXPECT_EQ(row_ids(*snapshot), (std::vector<std::uint64_t>{1, 2, 3}));
    }
    open_test::close_or_fail(*database);

    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    auto snapshot = open_table_snapshot(**reopened, "t", std::nullopt, ReadTarget::current());
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
    EXPECT_EQ(row_ids(*snapshot), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    // Assigning an error destroys the cursor held in the result, so the snapshot is gone before
    // the database closes, as it was at the first close.
    snapshot = tl::make_unexpected(Error::cancelled());
    open_test::close_or_fail(*reopened);
}

}  // namespace
}  // namespace rerazuder::core
