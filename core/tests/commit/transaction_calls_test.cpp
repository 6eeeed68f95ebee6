/*
 * Each database test begins a CoreTransaction, stages changes in it through the txn_ calls, and
 * then commits it, rolls it back or drops it. The checks look at the lists of staged changes on
 * the transaction and at what it shares with the database: epoch pins, the lock manager and the
 * auto-increment counter. Two tests run their checks in a forked child as well, which reports
 * through its exit status. The last test needs no database and compares the text of permission
 * refusals.
 */
#include "core/src/commit/transaction_calls.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/sorted_run/parallel_workers.h"
#include "core/tests/commit/catalog_objects_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::cell;

class TransactionCalls : public pipeline_test::CatalogObjectsFixture {
protected:
    // Column 1 becomes the auto-increment column and column 2 stays plain, so a put that gives
    // column 2 alone must have column 1 assigned.
    Schema serial_schema() const {
        Schema schema = testing::two_int_schema(true);
        schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
        return schema;
    }
    std::shared_ptr<const Database> db() const { return database_; }
    CoreTransaction begin_for_session() const { return begin_checked_transaction(database_, std::nullopt); }
};

// Runs `child` in a forked child process and returns its exit status: 0 when
// every check in it held, else the number of the first that failed.
template <class F>
int in_forked_child(F child) {
    const pid_t pid = fork_without_workers();
    // _exit ends the child at once, without static destructors, exit handlers or the rest of the
    // test run. The child must report through its return value, because a gtest failure recorded
    // there would stay in the child's own copy of memory.
    if (pid == 0) ::_exit(child());
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status and is reported as 100. An exit status keeps
    // eight bits, so number the checks from 1 to 255 and leave 100 out.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Pins are counted for each transaction: with no commit between the two begins, both share one
// epoch, and its count goes 2, 1, 0 as one is rolled back and the other destroyed.
TEST_F(TransactionCalls, TwoTransactionsAtOneEpochPinItTwiceAndReleaseIt) {
    const std::uint64_t items = create("items");
    (void)commit_or_fail({pipeline_test::insert(items, 1, 10)});
    // Read after the insert, so this is the epoch at which both transactions begin.
    const std::uint64_t epoch = core().data_version();
    const EpochPins& pins = *core().epoch_pins();
    // The optional lets reset() destroy the transaction in mid-test, which shows that destruction
    // without a rollback call also gives the pin back.
    std::optional<CoreTransaction> first(begin_for_session());
    {
        CoreTransaction second = begin_for_session();
        EXPECT_EQ(first->snapshot.epoch, epoch);
        EXPECT_EQ(second.snapshot.epoch, epoch);
        EXPECT_EQ(second.snapshot.ts, *core().recorded_commit_timestamp(epoch));
        EXPECT_EQ(pins.pins_of(epoch), 2u);
        txn_rollback(std::move(second));
    }
    EXPECT_EQ(pins.pins_of(epoch), 1u);
    first.reset();
    EXPECT_EQ(pins.pins_of(epoch), 0u);
}

TEST_F(TransactionCalls, ADroppedTransactionChangesNoTableAndReleasesItsAutoIncrementLock) {
    const std::uint64_t items = create("items");
    const std::uint64_t serials = create("serials", serial_schema());
    (void)commit_or_fail({pipeline_test::insert(items, 1, 10)});
    // The copy holds row ids as well as values, so comparing it later also shows that no row was
    // rewritten under a new id.
    const pipeline_test::VisibleRows items_before = rows(items);
    {
        CoreTransaction txn = begin_for_session();
        auto assigned = txn_put(txn, "serials", {cell(2, 7)});
        ASSERT_TRUE(assigned.has_value()) << assigned.error().message();
        EXPECT_EQ(*assigned, std::optional<std::int64_t>(1));
        ASSERT_TRUE(txn_put(txn, "items", {cell(1, 2), cell(2, 20)}).has_value());
        ASSERT_TRUE(txn_delete_row(txn, "items", items_before.at(1).first).has_value());
        EXPECT_EQ(txn.writes.size(), 3u);
        // The put on serials had to draw a value from the counter, and its lock is held until the
        // transaction ends. Without this check the idle() after the scope would prove nothing.
        EXPECT_FALSE(core().lock_manager()->idle());
    }
    EXPECT_TRUE(core().lock_manager()->idle());
    EXPECT_EQ(rows(items), items_before);
    EXPECT_TRUE(rows(serials).empty());

    // The counter moved when the put was staged and stays moved.
    CoreTransaction next = begin_for_session();
    auto assigned = txn_put(next, "serials", {cell(2, 8)});
    ASSERT_TRUE(assigned.has_value()) << assigned.error().message();
    // Value 1 went to the dropped transaction and is not handed out again, so the committed rows
    // may have gaps in their numbers.
    EXPECT_EQ(*assigned, std::optional<std::int64_t>(2));
    auto epoch = txn_commit(std::move(next));
    ASSERT_TRUE(epoch.has_value()) << epoch.error().message();
    EXPECT_EQ(*epoch, core().data_version());
    EXPECT_EQ(rows(serials).size(), 1u);
    EXPECT_TRUE(core().lock_manager()->idle());
}

TEST_F(TransactionCalls, APutGivenItsAutoIncrementValueTakesNoLockAndReturnsNone) {
    (void)create("serials", serial_schema());
    CoreTransaction txn = begin_for_session();
    auto assigned = txn_put(txn, "serials", {cell(1, 40), cell(2, 1)});
    ASSERT_TRUE(assigned.has_value()) << assigned.error().message();
    // Two layers: the outer result says that the put was staged, the empty optional inside it that
    // no value had to be assigned.
    EXPECT_EQ(*assigned, std::nullopt);
    EXPECT_TRUE(core().lock_manager()->idle());
}

TEST_F(TransactionCalls, PutReturningGivesTheRowAsStagedWithItsAssignedValue) {
    (void)create("serials", serial_schema());
    CoreTransaction txn = begin_for_session();
    auto put = txn_put_returning(txn, "serials", {cell(2, 5)});
    ASSERT_TRUE(put.has_value()) << put.error().message();
    EXPECT_EQ(put->auto_increment, std::optional<std::int64_t>(1));
    // Sorted first, so the check does not depend on where the assigned cell stands among the given
    // ones. The comparison with the staged insert below is unsorted, and so also fixes the order.
    EXPECT_EQ(sorted_cells(put->cells), (std::vector<Cell>{cell(1, 1), cell(2, 5)}));
    ASSERT_EQ(txn.writes.size(), 1u);
    EXPECT_EQ(std::get<staged_op::Insert>(txn.writes[0].op).cells, put->cells);
}

// Staging resolves the table name at once but does not look for the row, so a wrong row id passes
// here and the commit accepts it too.
TEST_F(TransactionCalls, ADeleteOfAMissingRowIsStagedAndAnUnknownTableStagesNothing) {
    const std::uint64_t items = create("items");
    CoreTransaction txn = begin_for_session();
    ASSERT_TRUE(txn_delete_row(txn, "items", 424242).has_value());
    ASSERT_EQ(txn.writes.size(), 1u);
    EXPECT_EQ(txn.writes[0], (StagedWrite{items, staged_op::Delete{424242}}));

    auto put = txn_put(txn, "nope", {cell(1, 1)});
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().message(), "not found: table nope not found");
    auto deleted = txn_delete_row(txn, "nope", 1);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message(), "not found: table nope not found");
    // Still the one delete: both refusals came before anything was added to the list.
    EXPECT_EQ(txn.writes.size(), 1u);
    // Still usable after the refusals.
    auto epoch = txn_commit(std::move(txn));
    EXPECT_TRUE(epoch.has_value()) << epoch.error().message();
}

TEST_F(TransactionCalls, ABeginInAForkedChildRecordsTheRefusalPinsNothingAndItsCommitFails) {
    (void)create("items");
    const std::uint64_t epoch = core().data_version();
    // Taken before the fork, because the refusal names the process that opened the database, and
    // the same call in the child gives the child's id.
    const std::uint32_t owner = current_process_id();
    const int status = in_forked_child([&]() -> int {
        CoreTransaction txn = begin_checked_transaction(db(), std::nullopt);
        const std::string refusal = fmt::format(
            "database handle belongs to process {}, not post-fork process {}; open after exec", owner,
            current_process_id());
        if (txn.begin_error != refusal) return 1;
        // A refused begin still returns a transaction object, but one without an id or a pin, so
        // it has nothing to release.
        if (txn.txn_id || txn.epoch_pin) return 2;
        // The commit consumes the transaction, so the shared state cell is kept here to read the
        // final state afterwards.
        const std::shared_ptr<TxnStateCell> state = txn.state;
        auto committed = txn_commit(std::move(txn));
        if (committed || !committed.error().is(ErrorKind::Full)) return 4;
        // The commit passes on the text recorded at begin, behind the prefix of the Full kind.
        if (committed.error().message() != "table is full: " + refusal) return 5;
        if (!std::holds_alternative<txn_state::Aborted>(state->get())) return 6;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(core().epoch_pins()->pins_of(epoch), 0u);
}

TEST_F(TransactionCalls, APoisonedDatabaseIsUnusableAndAnotherProcessIsToldItIsForkedFirst) {
    EXPECT_TRUE(ensure_database_usable(*database_).has_value());
    core().poison()->poison_by_fsync();
    auto refused = ensure_database_usable(*database_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "database poisoned by post-commit failure; reopen required");
    const int status = in_forked_child([&]() -> int {
        auto forked = ensure_database_usable(*database_);
        // The child inherits the poisoned state with its copy of memory, so both refusals apply to
        // it. The process check must win.
        if (forked || !forked.error().is(ErrorKind::ForkedProcess)) return 1;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(TransactionCalls, ExternalStatesAreStagedForExternalTablesOnly) {
    (void)create("items");
    register_external("e");
    CoreTransaction txn = begin_for_session();
    ASSERT_TRUE(txn_stage_external_state(txn, "e", "{\"a\":1}").has_value());
    ASSERT_TRUE(txn_stage_external_state(txn, "e", "{\"a\":2}").has_value());
    // One name that does not exist, one ordinary table, and one that differs from the registered
    // name in case alone: all three get the same refusal.
    for (const std::string name : {"unknown", "items", "E"}) {
        auto refused = txn_stage_external_state(txn, name, "{}");
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error().message(), fmt::format("not found: external table {} not found", name));
    }
    // Two states for one table are both kept, in call order, and the three refusals added none.
    ASSERT_EQ(txn.external_states.size(), 2u);
    EXPECT_EQ(txn.external_states[0].table_name, "e");
    EXPECT_EQ(txn.external_states[0].state, "{\"a\":1}");
    EXPECT_EQ(txn.external_states[1].state, "{\"a\":2}");
}

TEST(PermissionRefusalDisplay, ShowsTheQuotedPrincipalAndThePermission) {
    struct Case {
        Permission permission;
        std::string principal;
        std::string display;
    };
    // The principal is quoted, with its quotes and backslashes escaped, while a table name is
    // printed as it is. A column list keeps its parentheses even when empty.
    const std::vector<Case> cases = {
        {Permission::all(), "bob", R"(permission denied: principal "bob" lacks ALL)"},
        {Permission::select("t"), "bob", R"(permission denied: principal "bob" lacks SELECT ON t)"},
        {Permission::delete_rows("t"), "bob", R"(permission denied: principal "bob" lacks DELETE ON t)"},
        {Permission::insert_columns("t", {"a", "b"}), "bob",
         R"(permission denied: principal "bob" lacks INSERT (a, b) ON t)"},
        {Permission::update_columns("t", {"a"}), "bob", R"(permission denied: principal "bob" lacks UPDATE (a) ON t)"},
        {Permission::select_columns("t", {}), "bob", R"(permission denied: principal "bob" lacks SELECT () ON t)"},
        {Permission::select("my \"t\""), "a\"b\\c", R"(permission denied: principal "a\"b\\c" lacks SELECT ON my "t")"},
        {Permission::ddl(), "bob", R"(permission denied: principal "bob" lacks DDL)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Error::permission_denied(c.permission, c.principal).message(), c.display) << c.display;
    }
}

}  // namespace
}  // namespace rerazuder::core
