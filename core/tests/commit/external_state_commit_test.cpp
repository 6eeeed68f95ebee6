/*
 * Drives external table states through commit_transaction and checks what is left on disk, in the
 * log and in the published state. A commit keeps the last change of each table, writes it to a
 * staged file named after the transaction, logs it, and then renames the file to state.json. A
 * hook and named points interrupt this path at chosen moments. A failure before the decision must
 * leave no trace, while one after it poisons the core and is made good by reopening.
 */
#include "core/src/commit/external_state_commit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/catalog/external_table_record.h"
#include "core/tests/commit/catalog_objects_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::on_point;

class ExternalStateCommit : public pipeline_test::CatalogObjectsFixture {};

// The text becomes its raw bytes without a terminator, so a test can compare a whole logged
// operation with ==.
Op state_record(const std::string& name, const std::string& state) {
    return Op{Op::ExternalTableState{name, std::vector<std::uint8_t>(state.begin(), state.end())}};
}

TEST(ExternalStateList, KeepsTheLastChangeOfEachTableInTheOrderOfThoseChanges) {
    const std::vector<ExternalStateWrite> kept =
        keep_last_external_states({{"e", "1"}, {"f", "2"}, {"g", "3"}, {"e", "4"}, {"f", "5"}});
    // The last changes of e and f stand behind g, so e=1 and f=2 drop out and the order is g, e,
    // f, not that of first appearance.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].table_name, "g");
    EXPECT_EQ(kept[1].table_name, "e");
    EXPECT_EQ(kept[1].state, "4");
    EXPECT_EQ(kept[2].table_name, "f");
    EXPECT_EQ(kept[2].state, "5");
}

TEST_F(ExternalStateCommit, TwoChangesOfOneTableStageOneFileLogOneRecordAndPublishTheLater) {
    const std::uint64_t items = create("items");
    register_external("e");
    register_external("f");
    CoreTransaction txn = begin();
    const std::string staged_name = fmt::format("state.json.{}.tmp", *txn.txn_id);
    txn.writes = {insert(items, 1, 1)};
    // The last change of e comes after f's, which is why f's record precedes e's in the log below.
    txn.external_states = {{"e", "first"}, {"f", "x"}, {"e", "second"}};
    // What is on disk once staging is done, before anything is logged.
    std::vector<std::string> staged_files;
    std::string staged_text;
    CommitExecution execution;
    // The hook only records what it sees and returns success, so the commit goes on and the
    // findings are checked afterwards.
    execution.durable_write_hook = [&]() -> Result<void> {
        staged_files = state_files("e");
        staged_text = root_.dir().read("_vtab/e/" + staged_name);
        return {};
    };
    auto committed = commit_transaction(txn, &execution);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();

    // The staged file stands alone: the first state of e has no file of its own, and nothing is
    // published yet.
    EXPECT_EQ(staged_files, std::vector<std::string>{staged_name});
    EXPECT_EQ(staged_text, "second");
    EXPECT_EQ(state_files("e"), std::vector<std::string>{"state.json"});
    EXPECT_EQ(state_of("e"), "second");
    EXPECT_EQ(state_of("f"), "x");
    // The states follow the row records, in the order of their last change.
    const std::vector<Op> ops = last_commit_ops();
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_NE(ops[0].get_if<Op::Put>(), nullptr);
    EXPECT_EQ(ops[1], state_record("f", "x"));
    EXPECT_EQ(ops[2], state_record("e", "second"));
    EXPECT_NE(ops[3].get_if<Op::CommitTimestamp>(), nullptr);
    ASSERT_NE(ops[4].get_if<Op::TxnCommit>(), nullptr);
    EXPECT_EQ(ops[4].get_if<Op::TxnCommit>()->epoch, committed->epoch);
}

TEST_F(ExternalStateCommit, ACommitThatFailsBeforeItsDecisionLeavesNoStagedFileAndNoState) {
    register_external("e");
    {
        // Publishes a first state, so that each refused commit below can be shown to leave it as
        // it was.
        CoreTransaction txn = begin();
        txn.external_states = {{"e", "kept"}};
        ASSERT_TRUE(commit_transaction(txn).has_value());
    }
    const Catalog registered = core().catalog().snapshot();
    const std::size_t log_size = log().size();

    // An empty text means that only the error kind is compared. arrange runs before the
    // transaction begins, while hook is handed to the commit itself.
    struct Case {
        const char* name;
        std::vector<ExternalStateWrite> states;
        std::function<void()> arrange;
        DurableWriteHook hook;
        ErrorKind kind;
        std::string text;
    };
    // The unknown table is paired with a valid change of e, so one bad name must refuse the good
    // change too.
    const std::vector<Case> cases = {
        {"unknown table", {{"e", "lost"}, {"nope", "lost"}}, [] {}, {}, ErrorKind::NotFound,
         "external table nope not found"},
        {"hook refusal", {{"e", "lost"}}, [] {}, [] { return Result<void>(fail(Error::other("not now"))); },
         ErrorKind::Other, "not now"},
        {"fault before the decision", {{"e", "lost"}},
         [] { fault::testing::arm("txn.decision.before", fault::FailAction{}, 1); }, {}, ErrorKind::Io, ""},
        {"table registered anew after preparation", {{"e", "lost"}},
         [&] {
             // Swaps the catalog while the commit is under way. Only e is registered, so it is
             // entry 0, and its new created epoch no longer fits what the commit prepared.
             on_point("txn.sequence.before", [&] {
                 Catalog changed = core().catalog().snapshot();
                 ASSERT_TRUE(set_external_table_created_epoch(changed.external_tables.at(0), 1000).has_value());
                 core().catalog().install(std::move(changed));
             });
         },
         {}, ErrorKind::Conflict, "external table e changed during transaction preparation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        CoreTransaction txn = begin();
        txn.external_states = c.states;
        CommitExecution execution;
        execution.durable_write_hook = c.hook;
        auto refused = commit_transaction(txn, &execution);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(refused.error().text(), c.text);
        }
        EXPECT_EQ(state_files("e"), std::vector<std::string>{"state.json"});
        EXPECT_EQ(state_of("e"), "kept");
        EXPECT_EQ(log().size(), log_size);
        // The last case installs a changed catalog; putting the saved one back keeps the cases
        // independent of their order.
        core().catalog().install(registered);
    }
}

TEST_F(ExternalStateCommit, OfTwoTransactionsChangingOneTableTheSecondToCommitConflicts) {
    register_external("e");
    // Both begin before either commits, so the second cannot have seen the first one's state.
    CoreTransaction first = begin();
    CoreTransaction second = begin();
    first.external_states = {{"e", "one"}};
    second.external_states = {{"e", "two"}};
    ASSERT_TRUE(commit_transaction(first).has_value());
    auto refused = commit_transaction(second);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(refused.error().text(), "write-write conflict (pre-validate, first-committer-wins)");
    EXPECT_EQ(state_files("e"), std::vector<std::string>{"state.json"});
    EXPECT_EQ(state_of("e"), "one");
}

TEST_F(ExternalStateCommit, AStateThatCannotBePublishedOnceDurablePoisonsAndReopeningRestoresIt) {
    register_external("e");
    CoreTransaction txn = begin();
    txn.external_states = {{"e", "durable"}};
    // The rename after the commit point finds nothing to rename.
    CommitExecution execution = losing_staged_state(txn, "e");
    auto committed = commit_transaction(txn, &execution);
    ASSERT_FALSE(committed.has_value());
    // This kind sets the failure apart from a refusal: the call reports an error, yet the state
    // has to survive.
    EXPECT_EQ(committed.error().kind(), ErrorKind::DurableCommit);
    EXPECT_TRUE(core().poison()->is_set());
    // Even an empty commit is refused once the core is poisoned.
    EXPECT_FALSE(commit({}).has_value());

    reopen();
    // No staged file was there to rename, so the state has to come back from what was logged.
    EXPECT_EQ(state_of("e"), "durable");
}

}  // namespace
}  // namespace rerazuder::core
