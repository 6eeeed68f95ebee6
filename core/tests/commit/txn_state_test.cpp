/*
 * Checks which moves between transaction states are accepted and that a refused move leaves the
 * state as it was. The tests drive fresh cells through transition_txn_state or
 * mark_aborted_by_error and read the result back with get(). One test tries every ordered pair of
 * the five states; the others cover the receipt a final state keeps and how a commit error becomes
 * an abort reason, or leaves the state alone.
 */
#include "core/src/commit/txn_state.h"
#include "core/src/permission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rerazuder::core {
namespace {

// The variant's index picks the name, so the array must follow the order of the alternatives in
// TxnState. A sixth state without a name here would read past the end.
const char* state_name(const TxnState& state) {
    static const char* const names[] = {"Active", "Preparing", "Committing", "Committed", "Aborted"};
    return names[state.index()];
}

// Moves a fresh cell into `state` along accepted transitions.
void reach(TxnStateCell& cell, const TxnState& state) {
    if (std::holds_alternative<txn_state::Active>(state)) return;
    if (std::holds_alternative<txn_state::Aborted>(state)) {
        // A failed ASSERT_TRUE returns from this helper only; the calling test carries on with the
        // cell wherever it stopped.
        ASSERT_TRUE(transition_txn_state(cell, state));
        return;
    }
    // Committed is reached through Committing here, although the table below also accepts it
    // straight from Preparing.
    ASSERT_TRUE(transition_txn_state(cell, txn_state::Preparing{}));
    if (std::holds_alternative<txn_state::Preparing>(state)) return;
    ASSERT_TRUE(transition_txn_state(cell, txn_state::Committing{}));
    if (std::holds_alternative<txn_state::Committing>(state)) return;
    ASSERT_TRUE(transition_txn_state(cell, state));
}

TEST(TxnStateTest, EveryTransitionIsAcceptedOrRefusedByTheRule) {
    // Positions matter: the loops use them as row and column of the accepted table and compare
    // them with the variant's index.
    const std::vector<TxnState> states = {txn_state::Active{}, txn_state::Preparing{}, txn_state::Committing{},
                                          txn_state::Committed{CommitReceipt{7, {5, 0, 0}, 3}},
                                          txn_state::Aborted{}};
    // accepted[from][to]
    const bool accepted[5][5] = {
        {false, true, false, false, true},   // Active
        {false, false, true, true, true},    // Preparing
        {false, false, false, true, false},  // Committing
        {false, false, false, false, false}, // Committed
        {false, false, false, false, false}, // Aborted
    };
    for (std::size_t from = 0; from < states.size(); ++from) {
        for (std::size_t to = 0; to < states.size(); ++to) {
            TxnStateCell cell;
            reach(cell, states[from]);
            const bool took = transition_txn_state(cell, states[to]);
            EXPECT_EQ(took, accepted[from][to]) << state_name(states[from]) << " -> " << state_name(states[to]);
            // A refused move must leave the old state: Preparing to Active stays at index 1, while
            // Preparing to Committed ends at 3.
            EXPECT_EQ(cell.get().index(), took ? to : from) << state_name(states[from]) << " -> " << state_name(states[to]);
        }
    }
}

TEST(TxnStateTest, TheFirstFinalStateWinsAndKeepsItsPayload) {
    TxnStateCell cell;
    ASSERT_TRUE(transition_txn_state(cell, txn_state::Preparing{}));
    ASSERT_TRUE(transition_txn_state(cell, txn_state::Committed{CommitReceipt{7, {5, 0, 0}, 3}}));
    EXPECT_FALSE(transition_txn_state(cell, txn_state::Aborted{}));
    // A local copy keeps the pointer from get_if valid for the checks that follow.
    const TxnState state = cell.get();
    const auto* committed = std::get_if<txn_state::Committed>(&state);
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(committed->receipt.epoch, 3u);
    EXPECT_EQ(committed->receipt.txn_id, 7u);
}

TEST(TxnStateTest, ACommitErrorAbortsWithItsReasonUnlessTheCommitMayHaveHappened) {
    using Kind = AbortReason::Kind;
    struct Case {
        Error error;
        std::optional<AbortReason> reason;  // none: the state stays Preparing
    };
    // A serialization failure shares the Conflict kind but gains a prefix in its text. The last
    // two errors carry no reason, since after them the commit may already be durable and calling
    // it aborted could be false.
    const std::vector<Case> cases = {
        {Error::conflict("row 4 changed"), AbortReason{Kind::Conflict, "row 4 changed"}},
        {Error::serialization_failure("read of t changed"),
         AbortReason{Kind::Conflict, "serialization failure: read of t changed"}},
        {Error::schema("bad row"), AbortReason{Kind::Rejected, "bad row"}},
        {Error::invalid_argument("bad value"), AbortReason{Kind::Rejected, "bad value"}},
        {Error::trigger_validation("trigger refused"), AbortReason{Kind::Rejected, "trigger refused"}},
        {Error::deadline_exceeded(), AbortReason{Kind::Interrupted, "deadline exceeded"}},
        {Error::cancelled(), AbortReason{Kind::Interrupted, "cancelled"}},
        {Error::permission_denied(Permission::insert("t"), "bob"),
         AbortReason{Kind::Failed, Error::permission_denied(Permission::insert("t"), "bob").message()}},
        {Error::durable_commit(4, "apply failed"), std::nullopt},
        {Error::commit_outcome_unknown(4, "sync failed"), std::nullopt},
    };
    for (const Case& c : cases) {
        TxnStateCell cell;
        ASSERT_TRUE(transition_txn_state(cell, txn_state::Preparing{}));
        mark_aborted_by_error(cell, c.error);
        const TxnState state = cell.get();
        if (!c.reason) {
            EXPECT_TRUE(std::holds_alternative<txn_state::Preparing>(state)) << c.error.message();
            continue;
        }
        const auto* aborted = std::get_if<txn_state::Aborted>(&state);
        ASSERT_NE(aborted, nullptr) << c.error.message();
        EXPECT_EQ(aborted->reason, c.reason) << c.error.message();
    }
}

TEST(TxnStateTest, ACommittingTransactionCannotBeAbortedByAnyError) {
    TxnStateCell cell;
    ASSERT_TRUE(transition_txn_state(cell, txn_state::Preparing{}));
    ASSERT_TRUE(transition_txn_state(cell, txn_state::Committing{}));
    // One cell serves all three errors because none may move it; a conflict, for instance, would
    // have aborted it from Preparing.
    for (const Error& error : {Error::conflict("c"), Error::cancelled(), Error::other("boom")}) {
        mark_aborted_by_error(cell, error);
        EXPECT_TRUE(std::holds_alternative<txn_state::Committing>(cell.get())) << error.message();
    }
}

}  // namespace
}  // namespace rerazuder::core
