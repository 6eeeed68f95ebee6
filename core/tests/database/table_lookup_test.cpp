/*
 * Checks how a table name becomes a usable handle: the catalog gives the id of the live table
 * bearing the name, and the core's mounted tables give the handle for that id. A failure at the
 * first step reads "not found", at the second "not mounted", and a process that does not own the
 * core is refused as forked. Further tests cover names resolved again after the catalog has
 * changed, and mounting and unmounting. The last ones follow a mounted table through a commit and
 * through a statement that keeps it locked. Most tests fill a scratch core's catalog first and
 * then mount engines under the same ids.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/src/database/core_statement_tables.h"
#include "core/src/database/table_lookup.h"
#include "core/src/sorted_run/parallel_workers.h"
#include "core/src/table/staged_commit.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

// The state defaults to a live table, so a test spells out just the dropped ones and those being
// built.
CatalogEntry entry(std::uint64_t id, std::string name, TableState state = LiveTable{}) {
    CatalogEntry out;
    out.table_id = id;
    out.name = std::move(name);
    out.state = std::move(state);
    return out;
}

// Engines are all named "t", whatever the catalog calls them. Resolving "orders" to such an engine
// shows that a lookup goes by the catalog's name and the table id.
TableEngine engine(std::uint64_t table_id) {
    return make_table_engine(table_id, "t", testing::two_int_schema());
}

// The live table wins over a dropped one of the same name; names match byte
// for byte; tables being built and live tables without a handle are refused.
TEST(TableLookupTest, NamesResolveToTheMountedLiveTableOrAreRefused) {
    database_test::CoreOptions options;
    options.catalog.tables = {
        entry(1, "orders", DroppedTable{4}),
        entry(2, "orders"),
        entry(3, "Items"),
        entry(4, "pending", BuildingTable{"pending", "q1", 0, std::nullopt}),
        entry(5, "ghost"),
    };
    database_test::ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), std::nullopt);
    // Table 5 is left out, which makes "ghost" live but not mounted. Tables 1 and 4 are mounted
    // although dropped or being built, so their state and not a lacking handle decides how their
    // names resolve.
    for (const std::uint64_t id : {1, 2, 3, 4}) (void)mount_on_core(scratch.core(), engine(id));

    auto orders = table_handle(database, "orders");
    ASSERT_TRUE(orders.has_value()) << orders.error().message();
    // The guard is a temporary and frees the table at the end of this statement.
    EXPECT_EQ(lock_table(*orders).table().table_id(), 2u);
    EXPECT_EQ(*table_id_by_name(scratch.core(), "Items"), 3u);

    struct Refusal {
        const char* name;
        const char* text;
    };
    // All refusals have the same kind, and the text tells a name without a live table from a table
    // without a handle. The name is quoted unchanged: "orders " keeps its trailing space, hence
    // the two spaces in the message.
    const Refusal refusals[] = {
        {"items", "table items not found"},
        {"orders ", "table orders  not found"},
        {"pending", "table pending not found"},
        {"nowhere", "table nowhere not found"},
        {"ghost", "table ghost not mounted"},
    };
    for (const Refusal& r : refusals) {
        auto handle = table_handle(database, r.name);
        ASSERT_FALSE(handle.has_value()) << r.name;
        EXPECT_EQ(handle.error().kind(), ErrorKind::NotFound) << r.name;
        EXPECT_EQ(handle.error().text(), r.text);
    }
}

// A statement gathers the ids of the tables it names; a refused name adds
// nothing.
TEST(TableLookupTest, CollectedTableIdsJoinTheCallersSet) {
    database_test::CoreOptions options;
    options.catalog.tables = {entry(1, "a", DroppedTable{4}), entry(2, "a"), entry(9, "b")};
    database_test::ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), std::nullopt);
    // The set starts with 5 to show that ids are added to what the caller already has. Naming "b"
    // twice returns 9 both times but leaves one entry, and "a" adds 2, not the dropped table 1.
    std::set<std::uint64_t> ids = {5};
    EXPECT_EQ(*collect_table_id_by_name(database, "b", ids), 9u);
    EXPECT_EQ(*collect_table_id_by_name(database, "a", ids), 2u);
    EXPECT_EQ(*collect_table_id_by_name(database, "b", ids), 9u);
    auto missing = collect_table_id_by_name(database, "c", ids);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "table c not found");
    EXPECT_EQ(ids, (std::set<std::uint64_t>{2, 5, 9}));
}

// A name resolved once is answered again without reading the catalog: any
// table change installed after it, and a second database naming its own
// tables alike, must be seen by the very next lookup.
TEST(TableLookupTest, ALookupFollowsEveryCatalogInstalledAfterTheNameWasResolved) {
    const std::string long_name(60, 'x');
    // Builds a new list on each call: the catalog that every case starts from, and the one that
    // the "nothing" case installs again.
    const auto tables = [&] {
        return std::vector<CatalogEntry>{entry(2, "orders"), entry(3, "items"), entry(4, long_name)};
    };
    // One catalog to install and the answers expected after it. In "orders created again" the
    // dropped table 2 and the live table 8 share a name, so the answer is 8. In "orders being
    // built" the ordinary lookup finds nothing, while the one for tables being built finds 9.
    struct Change {
        const char* what;
        std::vector<CatalogEntry> tables;
        // The ids "orders", "items", "sales", the long name and the table
        // being built as "orders" resolve to afterwards (0: not found).
        std::uint64_t orders, items, sales, long_one, building_orders;
    };
    const Change changes[] = {
        {"nothing", tables(), 2, 3, 0, 4, 0},
        {"orders dropped", {entry(2, "orders", DroppedTable{5}), entry(3, "items"), entry(4, long_name)}, 0, 3, 0, 4, 0},
        {"orders renamed", {entry(2, "sales"), entry(3, "items"), entry(4, long_name)}, 0, 3, 2, 4, 0},
        {"orders created again",
         {entry(2, "orders", DroppedTable{5}), entry(3, "items"), entry(8, "orders"), entry(4, long_name)}, 8, 3, 0, 4, 0},
        {"the name given to items", {entry(2, "sales"), entry(3, "orders"), entry(4, long_name)}, 3, 0, 2, 4, 0},
        {"orders being built",
         {entry(2, "sales"), entry(9, "orders", BuildingTable{"orders", "q1", 0, std::nullopt}), entry(3, "items"),
          entry(4, long_name)},
         0, 3, 2, 4, 9},
        {"the long name dropped", {entry(2, "orders"), entry(3, "items"), entry(4, long_name, DroppedTable{5})}, 2, 3, 0,
         0, 0},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        database_test::CoreOptions options;
        options.catalog.tables = tables();
        database_test::ScratchCore scratch(std::move(options));
        // Another database whose tables bear the same names under other ids.
        database_test::CoreOptions other_options;
        other_options.catalog.tables = {entry(12, "orders"), entry(13, "items"), entry(14, long_name)};
        // This core's catalog stays as it is while the first one changes, so its answers must
        // remain 12 and 13 before and after the install.
        database_test::ScratchCore other(std::move(other_options));
        const DatabaseCore& core = scratch.core();
        // The first round resolves the names and the second asks again, with the two databases
        // taking turns on "orders". An answer remembered by name alone would give 2 where 12 is
        // due.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(catalog_table_id(core, "orders", false), std::optional<std::uint64_t>(2));
            EXPECT_EQ(catalog_table_id(other.core(), "orders", false), std::optional<std::uint64_t>(12));
            EXPECT_EQ(catalog_table_id(core, "items", false), std::optional<std::uint64_t>(3));
            EXPECT_EQ(catalog_table_id(core, long_name, false), std::optional<std::uint64_t>(4));
            // With true, the lookup considers tables being built and not live ones. It must find
            // nothing here, even though the live "orders" has just been resolved to 2.
            EXPECT_EQ(catalog_table_id(core, "orders", true), std::nullopt);
        }
        // Works on a copy of the current catalog and replaces the tables alone, so the rest of the
        // catalog is installed unchanged.
        Catalog changed = scratch.core().catalog().snapshot();
        changed.tables = change.tables;
        scratch.core().catalog().install(std::move(changed));
        const auto id = [](std::optional<std::uint64_t> found) { return found.value_or(0); };
        // The first round holds the lookups that directly follow the install, where an outdated
        // answer would show. The second checks that the new answers last when asked for again.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(id(catalog_table_id(core, "orders", false)), change.orders);
            EXPECT_EQ(id(catalog_table_id(core, "items", false)), change.items);
            EXPECT_EQ(id(catalog_table_id(core, "sales", false)), change.sales);
            EXPECT_EQ(id(catalog_table_id(core, long_name, false)), change.long_one);
            EXPECT_EQ(id(catalog_table_id(core, "orders", true)), change.building_orders);
            EXPECT_EQ(id(catalog_table_id(other.core(), "orders", false)), 12u);
            EXPECT_EQ(id(catalog_table_id(other.core(), "items", false)), 13u);
        }
        auto by_name = table_id_by_name(core, "orders");
        // The lookup that returns an error must agree with the optional one: an expected 0 becomes
        // the "not found" text.
        if (change.orders == 0) {
            ASSERT_FALSE(by_name.has_value());
            EXPECT_EQ(by_name.error().text(), "table orders not found");
        } else {
            EXPECT_EQ(*by_name, change.orders);
        }
    }
}

TEST(TableLookupTest, AForkedProcessIsRefusedBeforeTheCatalogIsRead) {
    database_test::CoreOptions options;
    options.catalog.tables = {entry(1, "t")};
    // An owner id that is not this process's own makes the test process look like a forked child
    // without a real fork. The table is live and mounted, so nothing else stands in the way of the
    // lookup.
    options.owner_pid = current_process_id() + 1;
    database_test::ScratchCore scratch(std::move(options));
    (void)mount_on_core(scratch.core(), engine(1));
    auto handle = table_handle(scratch.core(), "t");
    ASSERT_FALSE(handle.has_value());
    EXPECT_EQ(handle.error().kind(), ErrorKind::ForkedProcess);
    EXPECT_EQ(handle.error().owner_pid(), current_process_id() + 1);
    EXPECT_EQ(handle.error().current_pid(), current_process_id());
}

// The process id is kept in memory: a real fork's child must still see its
// own id, and be refused, while the parent goes on.
TEST(TableLookupTest, TheChildOfARealForkIsRefusedAndTheParentIsNot) {
    database_test::CoreOptions options;
    options.catalog.tables = {entry(1, "t")};
    options.owner_pid = current_process_id();
    database_test::ScratchCore scratch(std::move(options));
    (void)mount_on_core(scratch.core(), engine(1));
    // The lookup succeeds before the fork, so the child inherits memory in which the parent's
    // process id has already been used.
    ASSERT_TRUE(table_handle(scratch.core(), "t").has_value());
    const std::uint32_t parent = current_process_id();
    const pid_t pid = fork_without_workers();
    // The child reports through its exit code, since a failed test assertion there would not reach
    // the parent: 1 for a stale process id, 2 for a lookup not refused as forked, 3 for wrong ids
    // in the error. It leaves with _exit, which runs no destructors or exit handlers on the state
    // inherited from the parent.
    if (pid == 0) {
        // Asked of the system directly, to have a value that does not depend on the id kept in
        // memory.
        const auto child = static_cast<std::uint32_t>(::getpid());
        if (current_process_id() != child) ::_exit(1);
        auto handle = table_handle(scratch.core(), "t");
        if (handle || handle.error().kind() != ErrorKind::ForkedProcess) ::_exit(2);
        if (handle.error().owner_pid() != parent || handle.error().current_pid() != child) ::_exit(3);
        ::_exit(0);
    }
    // A negative value means that the fork failed and there is no child to wait for.
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // False if a signal ended the child, in which case the exit status below would mean nothing.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(current_process_id(), parent);
    EXPECT_TRUE(table_handle(scratch.core(), "t").has_value());
}

TEST(TableLookupTest, MountingAgainReplacesTheHandleAndUnmountingRemovesIt) {
    database_test::CoreOptions options;
    options.catalog.tables = {entry(7, "t")};
    database_test::ScratchCore scratch(std::move(options));
    // Both engines have id 7, so the second mount takes the place of the first. Comparing the
    // cells tells the two handles apart, which the table id could not do.
    const TableHandle first = mount_on_core(scratch.core(), engine(7));
    const TableHandle second = mount_on_core(scratch.core(), engine(7));
    auto found = table_handle(scratch.core(), "t");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->cell, second.cell);
    EXPECT_NE(found->cell, first.cell);

    {
        TableLockGuard guard = lock_table(second);
        // Written through the kept handle and read back by table id, which works because the
        // mounted handle leads to the same cell.
        table_engine_make_mut(guard).advance_flushed_epoch(12);
    }
    EXPECT_EQ(mounted_flushed_epoch(scratch.core(), 7), std::optional<std::uint64_t>(12));

    // Unmounting returns whether there was a handle to remove, so the second call gives false. The
    // catalog still lists the table as live, which is why the lookup then says "not mounted" and
    // not "not found".
    EXPECT_TRUE(scratch.core().mounted_tables().unmount(7));
    EXPECT_EQ(mounted_flushed_epoch(scratch.core(), 7), std::nullopt);
    EXPECT_FALSE(scratch.core().mounted_tables().unmount(7));
    EXPECT_EQ(table_handle(scratch.core(), "t").error().text(), "table t not mounted");
    // A handle kept from before still reaches the state.
    EXPECT_EQ(lock_table(second).table().table_id(), 7u);
}

// A mounted table commits through the core: its epoch comes from the core's
// visibility, its timestamp is recorded in the core, and the core's epoch
// moves with it.
TEST(TableLookupTest, AMountedTableCommitsThroughTheCoresSharedLog) {
    database_test::ScratchCore scratch;
    DatabaseCore& core = scratch.core();
    testing::TableFixture f;
    // Read before the table is moved into the core on the next line.
    const std::uint64_t table_id = f.table.table_id();
    const TableHandle handle = mount_on_core(core, std::move(f.table));
    {
        TableLockGuard guard = lock_table(handle);
        // Mounting ties the table to the core's own commit services and visibility. The commit
        // below relies on this to move the core's epoch, not one private to the table.
        EXPECT_EQ(guard.table().staging().commit_sink.shared_services(), core.table_commit_services().get());
        EXPECT_EQ(guard.table().staging().epoch_state, core.visibility());
        TableEngine& table = table_engine_make_mut(guard);
        Row row;
        row.row_id = RowId{1};
        row.columns[1] = Value::int64(1);
        row.columns[2] = Value::int64(10);
        table.staged_writes().stage_row(std::move(row));
        auto epoch = commit_staged_writes(table);
        ASSERT_TRUE(epoch.has_value()) << epoch.error().message();
        // The first commit on a new core gets epoch 1, and the core's data version and recorded
        // timestamp are then checked under that same number.
        EXPECT_EQ(*epoch, 1u);
    }
    EXPECT_EQ(core.data_version(), 1u);
    EXPECT_TRUE(core.recorded_commit_timestamp(1).has_value());
    // Locks the table again, so the guard above must be gone by now.
    EXPECT_EQ(lock_table(*core.mounted_tables().find(table_id)).table().counters().row_count, 1u);
}

TEST(TableLookupTest, ATableMountedOnAReplicaCannotCommit) {
    database_test::CoreOptions options;
    options.read_only_replica = true;
    database_test::ScratchCore scratch(std::move(options));
    const TableHandle handle = mount_on_core(scratch.core(), engine(1));
    TableLockGuard guard = lock_table(handle);
    TableEngine& table = table_engine_make_mut(guard);
    // Mounting and staging both work on a replica. The refusal comes at the commit, and the core's
    // data version stays 0.
    table.staged_writes().stage_deletion(1);
    auto epoch = commit_staged_writes(table);
    ASSERT_FALSE(epoch.has_value());
    EXPECT_EQ(epoch.error().kind(), ErrorKind::ReadOnlyReplica);
    EXPECT_EQ(scratch.core().data_version(), 0u);
}

// A statement's table stays locked while the statement holds it, and is read
// at the core's visible epoch with its recorded timestamp.
TEST(TableLookupTest, StatementTablesLockByNameAndReadAtTheVisibleEpoch) {
    database_test::CoreOptions options;
    options.catalog.tables = {entry(1, "t")};
    options.visible_epoch = 4;
    options.visible_epoch_timestamp = types::HlcTimestamp{9, 0, 0};
    database_test::ScratchCore scratch(std::move(options));
    const TableHandle handle = mount_on_core(scratch.core(), engine(1));
    CoreStatementTables tables(scratch.core());

    auto locked = tables.lock_table("t");
    ASSERT_TRUE(locked.has_value()) << locked.error().message();
    EXPECT_EQ((*locked)->table().table_id(), 1u);
    EXPECT_EQ((*locked)->snapshot_stamp().epoch, 4u);
    EXPECT_EQ((*locked)->snapshot_stamp().ts, (types::HlcTimestamp{9, 0, 0}));
    std::optional<Result<TableLockGuard>> other;
    // A second thread is needed because this one already holds the table through `locked`. The
    // join in the same statement makes sure `other` is filled before it is read, and the 10 ms
    // deadline ends a wait that would otherwise last as long as the statement holds the table.
    std::thread([&] {
        other.emplace(lock_table_cancellable(
            handle, new_cancellation_scope(std::chrono::steady_clock::now() + std::chrono::milliseconds(10))));
    }).join();
    ASSERT_FALSE(other->has_value());
    EXPECT_EQ(other->error().kind(), ErrorKind::DeadlineExceeded);

    // Lets the table go, so the error that follows comes from the name: "T" does not match "t".
    locked->reset();
    EXPECT_EQ(tables.lock_table("T").error().text(), "table T not found");
}

}  // namespace
}  // namespace rerazuder::core
