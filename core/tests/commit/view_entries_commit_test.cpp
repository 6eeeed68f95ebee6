/*
 * Commits transactions that carry materialized view entries and checks what reaches the log, the
 * installed catalog and the database after a reopen. A view entry needs a live table of the same
 * name, so the tests create that table first, put entries into the transaction and call
 * commit_transaction. Named points inside the commit let a test change the catalog, start a
 * competing change or inject a failure at a chosen moment. Expected entries carry the epoch of the
 * commit that installed them.
 */
#include "core/src/commit/view_entries_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>


#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/log_texts.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/tests/commit/catalog_objects_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::on_point;

// The refresh epoch starts at 0 and no incremental plan is set; the commit is expected to replace
// the 0 with its own epoch.
MaterializedViewEntry view(const std::string& name, const std::string& query) {
    return MaterializedViewEntry{name, query, 0, std::nullopt};
}

// Works on a copy, so the entry passed in keeps its epoch.
MaterializedViewEntry refreshed(MaterializedViewEntry entry, std::uint64_t epoch) {
    entry.last_refresh_epoch = epoch;
    return entry;
}

// A missing view gives nullopt, which makes a comparison with an expected entry fail without a
// separate presence check.
std::optional<MaterializedViewEntry> view_named(const Catalog& catalog, const std::string& name) {
    for (const MaterializedViewEntry& entry : catalog.materialized_views) {
        if (entry.name == name) return entry;
    }
    return std::nullopt;
}

bool has_role(const Catalog& catalog, const std::string& name) {
    return std::any_of(catalog.roles.begin(), catalog.roles.end(),
                       [&](const RoleEntry& role) { return role.name == name; });
}

class ViewEntriesCommit : public pipeline_test::CatalogObjectsFixture {
protected:
    // Takes a new snapshot on each call, so changes made by a commit or a reopen are seen.
    Catalog catalog() const { return core().catalog().snapshot(); }
};

TEST_F(ViewEntriesCommit, BadEntriesAndTablesChangedSincePreparationAreRefusedBeforeAnythingIsLogged) {
    create("v");
    const Catalog before = catalog();
    const std::size_t log_size = log().size();
    // The plan names a source table that does not exist, while the view's own table does, so only
    // the check of the plan can refuse it.
    MaterializedViewEntry unreadable = view("v", "select count(*) from missing");
    unreadable.incremental = IncrementalAggregateView{"missing", 99, 1, 1, {}, 2, "0:0"};

    struct Case {
        const char* name;
        std::vector<MaterializedViewEntry> entries;
        std::function<void()> arrange;
        ErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"query of spaces", {view("v", " \t\n ")}, [] {}, ErrorKind::InvalidArgument,
         "materialized view name and query must not be empty"},
        {"empty name", {view("", "select 1")}, [] {}, ErrorKind::InvalidArgument,
         "materialized view name and query must not be empty"},
        {"no table of the name", {view("v", "select 1"), view("nope", "select 1")}, [] {}, ErrorKind::NotFound,
         "materialized view table nope not found"},
        {"table dropped after preparation", {view("v", "select 1")},
         [&] {
             // The change is installed from inside the commit, after the entries were prepared
             // against a catalog where the table was still live. Dropping it before the commit
             // would not exercise the second check, which reports Conflict.
             on_point("txn.sequence.before", [&] {
                 Catalog changed = catalog();
                 changed.tables.back().state = DroppedTable{};
                 core().catalog().install(std::move(changed));
             });
         },
         ErrorKind::Conflict, "materialized view v changed during transaction preparation"},
        // The next open would refuse a logged catalog with this view.
        {"plan over a missing source", {unreadable}, [] {}, ErrorKind::Schema,
         "materialized view v references missing source missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        CoreTransaction txn = begin();
        txn.materialized_views = c.entries;
        auto refused = commit_transaction(txn);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), c.kind);
        EXPECT_EQ(refused.error().text(), c.text);
        // An unchanged log size shows that the refusal came before any record was written.
        EXPECT_EQ(log().size(), log_size);
        // Undoes the dropped table; otherwise the next case would start without a live table for v
        // and fail for another reason.
        core().catalog().install(before);
    }
    EXPECT_TRUE(catalog().materialized_views.empty());
}

TEST_F(ViewEntriesCommit, TheLaterEntryOfAViewIsLoggedAfterTheStatesAndInstalledRefreshedAtTheCommitEpoch) {
    const std::uint64_t items = create("items");
    const std::uint64_t first = create("first");
    const std::uint64_t second = create("second");
    // The views are expected in table id order, so the ids must ascend for the positions checked
    // below to hold.
    ASSERT_LT(first, second);
    register_external("e");
    CoreTransaction txn = begin();
    txn.writes = {insert(items, 1, 1)};
    txn.external_states = {{"e", "state text"}};
    // Listed against id order and with first given twice: the result must be first with "select
    // new", then second with "select 2", and "select old" must not appear.
    txn.materialized_views = {view("second", "select 2"), view("first", "select old"), view("first", "select new")};
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    const std::uint64_t epoch = committed->epoch;

    const MaterializedViewEntry first_view = refreshed(view("first", "select new"), epoch);
    const MaterializedViewEntry second_view = refreshed(view("second", "select 2"), epoch);
    // Rows, the state, the views by table id, the whole catalog, the markers.
    const std::vector<Op> ops = last_commit_ops();
    // One row, one external state, two views, one catalog snapshot and two closing markers make
    // seven.
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_NE(ops[0].get_if<Op::Put>(), nullptr);
    EXPECT_NE(ops[1].get_if<Op::ExternalTableState>(), nullptr);
    std::vector<std::string> logged_views;
    for (int at : {2, 3}) {
        const auto* ddl = ops[at].get_if<Op::Ddl>();
        ASSERT_NE(ddl, nullptr);
        const auto& set = std::get<DdlOp::SetMaterializedView>(ddl->op.value);
        // The definition is stored as bytes, so it is viewed as text with an explicit length
        // before parsing.
        auto entry = materialized_view_from_json_text(
            std::string_view(reinterpret_cast<const char*>(set.definition_json.data()), set.definition_json.size()));
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(set.name, entry->name);
        EXPECT_EQ(*entry, at == 2 ? first_view : second_view);
    }
    const auto* snapshot_record = ops[4].get_if<Op::Ddl>();
    ASSERT_NE(snapshot_record, nullptr);
    auto snapshot = parse_catalog_json(std::get<DdlOp::CatalogSnapshot>(snapshot_record->op.value).catalog_json);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
    // The logged snapshot already carries the epoch of the commit it belongs to, and the refreshed
    // views with it.
    EXPECT_EQ(snapshot->db_epoch, epoch);
    EXPECT_EQ(view_named(*snapshot, "first"), first_view);
    EXPECT_EQ(view_named(*snapshot, "second"), second_view);
    EXPECT_NE(ops[5].get_if<Op::CommitTimestamp>(), nullptr);
    EXPECT_NE(ops[6].get_if<Op::TxnCommit>(), nullptr);

    EXPECT_EQ(catalog().materialized_views, (std::vector{first_view, second_view}));
    EXPECT_EQ(catalog().db_epoch, epoch);
    EXPECT_EQ(state_of("e"), "state text");
    // Reopening discards the in-memory catalog, so the same views and state must come back from
    // what was stored.
    reopen();
    EXPECT_EQ(catalog().materialized_views, (std::vector{first_view, second_view}));
    EXPECT_EQ(state_of("e"), "state text");
}

TEST_F(ViewEntriesCommit, ACatalogChangeRacingTheInstallationOfTheEntriesLosesNeither) {
    create("v");
    // Stays empty if the point is never reached, which the final comparison with true would then
    // report.
    std::optional<bool> publications_shut_out;
    std::thread ddl;
    // Reached when the commit writes its catalog: the change starts then.
    on_point("catalog.publish.before", [&] {
        CatalogPublicationMutex& publications = core().catalog().publication_lock();
        // A failed shared attempt means the publication lock is held exclusively at this moment.
        // If the attempt succeeds, it is released at once so that the probe itself blocks nobody.
        publications_shut_out = !publications.try_lock_shared();
        if (!*publications_shut_out) publications.unlock_shared();
        // Runs on its own thread because the callback executes within the commit: waiting here for
        // a change that needs the publication lock would stall both.
        ddl = std::thread([&] {
            auto role = create_role(*database_, "auditor");
            EXPECT_TRUE(role.has_value()) << role.error().message();
            create("t");
        });
    });
    CoreTransaction txn = begin();
    txn.materialized_views = {view("v", "select 1")};
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    ASSERT_TRUE(ddl.joinable());
    // Both catalog changes must be finished before the catalog is read; the commit returning says
    // nothing about the other thread.
    ddl.join();

    EXPECT_EQ(publications_shut_out, true);
    const MaterializedViewEntry installed = refreshed(view("v", "select 1"), committed->epoch);
    // Reads the catalog anew on each call, so the same checks serve before and after the reopen.
    auto both_kept = [&] {
        const Catalog current = catalog();
        EXPECT_EQ(view_named(current, "v"), installed);
        EXPECT_TRUE(has_role(current, "auditor"));
        EXPECT_NE(find_live_table(current.tables, "t"), nullptr);
    };
    both_kept();
    reopen();
    both_kept();
}

TEST_F(ViewEntriesCommit, ACatalogThatCannotBeWrittenOnceDurablePoisonsAndReopeningRestoresViewAndState) {
    create("v");
    register_external("e");
    CoreTransaction txn = begin();
    txn.external_states = {{"e", "restored"}};
    txn.materialized_views = {view("v", "select 1")};
    // Makes the commit fail where it would write the catalog, which comes after its records are in
    // the log.
    fault::testing::arm("catalog.publish.before", fault::FailAction{}, 1);
    CommitExecution execution = losing_staged_state(txn, "e");
    auto committed = commit_transaction(txn, &execution);
    ASSERT_FALSE(committed.has_value());
    // DurableCommit tells the caller that the transaction stands despite the error, so it must not
    // be treated as aborted.
    EXPECT_EQ(committed.error().kind(), ErrorKind::DurableCommit);
    EXPECT_TRUE(core().poison()->is_set());
    const std::vector<Op> ops = last_commit_ops();
    ASSERT_FALSE(ops.empty());
    // The commit marker as last record proves the transaction was fully logged. Its epoch is read
    // from there because the failed call returns no receipt.
    ASSERT_NE(ops.back().get_if<Op::TxnCommit>(), nullptr);
    const std::uint64_t epoch = ops.back().get_if<Op::TxnCommit>()->epoch;

    reopen();
    // The catalog write failed, so the view with its refresh epoch has to be recovered from the
    // log.
    EXPECT_EQ(view_named(catalog(), "v"), refreshed(view("v", "select 1"), epoch));
    EXPECT_EQ(state_of("e"), "restored");
}

}  // namespace
}  // namespace rerazuder::core
