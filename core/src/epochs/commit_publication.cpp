#include "core/src/epochs/commit_publication.h"

#include <utility>

#include "core/src/fault_point_error.h"

namespace rerazuder::core {

namespace {

// Never fails and waits for nothing but the lifecycle's mutex. The flag keeps
// the first cause, so a later refusal names what failed first.
void poison(const CommitPoisoning& database, uint64_t epoch, const Error& cause) {
    database.flag.poison_after_commit(epoch, cause);
    poison_lifecycle(database.lifecycle);
}

Error durable_but_unfinished(const CommitPoisoning& database, uint64_t epoch, const Error& cause) {
    poison(database, epoch, cause);
    return Error::durable_commit(epoch, cause.message());
}

}  // namespace

CommitPoisoning commit_poisoning(const CommitServices& services) {
    return CommitPoisoning{*services.poison(), *services.lifecycle()};
}

Result<void> publish_commit(const CommitPoisoning& database, EpochReservation& reservation,
                            Result<void> post_commit) {
    const uint64_t epoch = reservation.epoch();
    if (auto reached = consult_fault_point("commit.publish.before"); !reached) {
        return fail(durable_but_unfinished(database, epoch, reached.error()));
    }
    reservation.publish();
    if (auto reached = consult_fault_point("commit.publish.after"); !reached) {
        return fail(durable_but_unfinished(database, epoch, reached.error()));
    }
    if (!post_commit) return fail(durable_but_unfinished(database, epoch, post_commit.error()));
    return {};
}

Error commit_outcome_unknown(const CommitPoisoning& database, uint64_t epoch, const CommitLogError& error) {
    // A failure of the log carries the failing step's own text.
    Error outcome = Error::commit_outcome_unknown(
        epoch, error.kind() == CommitLogError::Kind::Failure ? error.text() : error.message());
    poison(database, epoch, outcome);
    return outcome;
}

Error commit_outcome_unknown_from_error(const CommitPoisoning& database, uint64_t epoch, const Error& error) {
    Error outcome = Error::commit_outcome_unknown(epoch, error.message());
    poison(database, epoch, outcome);
    return outcome;
}

}  // namespace rerazuder::core
