#pragma once

// The last step of a durable commit, and the poisoning of a database whose
// commit cannot be finished cleanly.
//
// Once a commit's records are durable it is never undone: its epoch is
// published, or the database is poisoned (the flag, with its first cause,
// and the lifecycle, whose waiters are woken) and the next open replays the
// commit from the log. A commit whose durable sync failed cannot know
// whether it survived; it poisons too, so that a retry cannot apply it twice.

#include <cstdint>

#include "core/src/epochs/epoch_reservation.h"
#include "core/src/error.h"
#include "core/src/guards/lifecycle_cell.h"
#include "core/src/guards/poison_flag.h"
#include "core/src/wal/commit_log.h"
#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

// What a database's poisoning sets.
struct CommitPoisoning {
    PoisonFlag& flag;
    LifecycleCell& lifecycle;
};

// The poisoning of the database `services` belong to.
CommitPoisoning commit_poisoning(const CommitServices& services);

// Publishes the reservation's epoch between the fault points
// "commit.publish.before" and "commit.publish.after". An injected fault, or a
// failed `post_commit` step (which does not stop the publication), poisons
// the database and returns DurableCommit {epoch, the failure's text}. A fault
// before publication leaves the reservation armed: the caller's drop abandons
// the epoch, so later epochs still become visible.
Result<void> publish_commit(const CommitPoisoning& database, EpochReservation& reservation,
                            Result<void> post_commit);

// Poisons the database and returns CommitOutcomeUnknown {epoch, the log
// error's text}: the append or the sync of the commit at `epoch` failed.
Error commit_outcome_unknown(const CommitPoisoning& database, uint64_t epoch, const CommitLogError& error);
// The same for a core error.
Error commit_outcome_unknown_from_error(const CommitPoisoning& database, uint64_t epoch, const Error& error);

}  // namespace rerazuder::core
