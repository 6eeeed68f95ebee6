#pragma once

// Where a transaction stands: open, preparing its commit, past the commit
// decision, committed or aborted. One shared cell per transaction, so the
// commit pipeline can keep moving it after it has taken the transaction's
// contents apart; the first final state offered wins.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/src/error.h"
#include "core/src/wal/commit_log.h"

namespace rerazuder::core {

// Why a transaction was aborted, with the text shown for it.
struct AbortReason {
    enum class Kind : std::uint8_t { Conflict, Rejected, Interrupted, Failed };
    Kind kind = Kind::Failed;
    std::string text;

    friend bool operator==(const AbortReason&, const AbortReason&) = default;
};

namespace txn_state {
struct Active {};
struct Preparing {};
struct Committing {};
struct Committed {
    CommitReceipt receipt;
};
// No reason: a plain rollback or release.
struct Aborted {
    std::optional<AbortReason> reason;
};
}  // namespace txn_state

using TxnState = std::variant<txn_state::Active, txn_state::Preparing, txn_state::Committing,
                              txn_state::Committed, txn_state::Aborted>;

class TxnStateCell {
public:
    TxnState get() const;

private:
    friend bool transition_txn_state(TxnStateCell& cell, TxnState next);
    mutable std::mutex mu_;
    TxnState state_ = txn_state::Active{};
};

// Stores `next` when the current state accepts it and says whether it did:
// Active takes Preparing or Aborted; Preparing anything but Active and
// Preparing; Committing only Committed; Committed and Aborted are final. A
// refused state is dropped and nothing else happens.
bool transition_txn_state(TxnStateCell& cell, TxnState next);

// The failure kind and text an aborted transaction keeps after a failed
// commit: 1 conflict, 2 validation, 3 cancelled or deadline, 4 other.
struct CommitFailure {
    uint8_t kind = 0;
    std::string text;
};

// Nothing for DurableCommit and CommitOutcomeUnknown: the transaction's
// state must not change, since its commit may have happened.
std::optional<CommitFailure> classify_commit_failure(const Error& error);

// Offers Aborted with the reason a failed commit's error gives (the one
// classification of commit failures, which the idempotency ledger keeps
// too): conflicts and serialization failures are Conflict, schema, argument
// and trigger-validation errors Rejected, deadline and cancellation
// Interrupted, anything else Failed with its display text. DurableCommit and
// CommitOutcomeUnknown offer nothing: that commit may have happened.
void mark_aborted_by_error(TxnStateCell& cell, const Error& error);

}  // namespace rerazuder::core
