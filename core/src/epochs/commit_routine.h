#pragma once

// The one commit sequence of a commit through the shared log, with the
// poisoning rules in one place. In this order, the commit sequencer held by
// the caller:
//   1. under the log's lock: the committer's records for its epoch, checked
//      to fit a frame each, the committer's last checks, the epoch reserved
//      (unless the committer reserved it), the last step before the append;
//   2. the records appended: the operations, the commit timestamp, the
//      commit marker with the runs the commit adds;
//   3. the log's lock and the sequencer released, so that commits appended
//      meanwhile share the sync; the commit point (make_commit_durable);
//   4. the committer's after-durable step (apply, install, publish what the
//      commit changed);
//   5. the epoch published (publish_commit).
// A failure before the append leaves nothing behind; a reserved epoch is
// abandoned, so later epochs still become visible. A failed append or sync
// poisons the database and is CommitOutcomeUnknown. Once durable the epoch
// is published whatever follows; a failed after-durable step or a fault at
// a publication point poisons the database and is DurableCommit.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/src/epochs/epoch_reservation.h"
#include "core/src/error.h"
#include "core/src/wal/commit_log.h"
#include "core/src/wal/commit_services.h"
#include "core/src/wal/transaction_append.h"
#include "core/src/wal/wal_record.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// What a commit writes before its commit timestamp and marker.
struct TransactionRecords {
    std::vector<Op> ops;
    // Runs the commit adds, named in its commit marker.
    std::vector<AddedRun> added_runs;
    // Appended before `ops`, each made as it goes out: a large load's
    // spilled rows are held in the log's form a record at a time. Its maker
    // keeps each within a frame (a spilled record is at most a third of one).
    LeadingOps leading = {};
};

// How a failed append poisons the database. Both stop every later write;
// they differ in the refusal the later writes get.
enum class FailedAppend : std::uint8_t {
    // Poisoned after the commit at its epoch: the refusal names the epoch
    // and the failure (a transaction's or a table's commit, a command).
    PoisonsAtTheEpoch,
    // Poisoned as a failed log write: "database poisoned by fsync error" (a
    // catalog change).
    PoisonsTheLog,
};

// What a committer hands the routine. Every step but `records` may be left
// empty.
struct CommitSteps {
    std::uint64_t txn_id = 0;
    // Drawn by the committer under the sequencer (draw_commit_timestamp).
    types::HlcTimestamp commit_ts;
    // Under the log's lock: the records of the commit at `epoch` (the one
    // reserved, or the one the routine will reserve next). An error ends the
    // commit with nothing written.
    std::function<Result<TransactionRecords>(std::uint64_t epoch)> records;
    // Once the records fit, before the routine reserves an epoch: an error
    // ends the commit with nothing written.
    std::function<Result<void>()> ready;
    // With the epoch reserved, just before the first record: an error ends
    // the commit with nothing written and the epoch abandoned.
    std::function<Result<void>(std::uint64_t epoch)> before_append;
    // Under both locks once the records are appended.
    std::function<void(std::uint64_t epoch)> appended;
    // Past the commit point with the commit's receipt. Its failure does not
    // stop the publication; it poisons the database and is DurableCommit.
    std::function<Result<void>(const CommitReceipt& receipt)> after_durable;
    // Once the epoch is published, whatever the publication returns.
    std::function<void(std::uint64_t epoch)> published;
    FailedAppend failed_append = FailedAppend::PoisonsAtTheEpoch;
};

// Runs the commit described by `steps` through `services`' log. `sequencer`
// holds services.sequencer() and is released after the append. `reserved`,
// when given, is the committer's reservation made under `sequencer`; without
// it the routine reserves the next epoch once the records are ready and
// refuses with Conflict "commit epoch changed while sequencer lock was held"
// when it is not the one the records were built for.
Result<CommitReceipt> run_commit(const CommitServices& services, std::unique_lock<SequencerMutex>& sequencer,
                                 std::optional<EpochReservation> reserved, const CommitSteps& steps);

// The routine in two halves, for a committer that holds the sequencer and
// its reservation until it publishes and does its after-durable work in
// between (a catalog change under its DDL frame). The first runs steps 1 to
// 3 for the epoch of `reservation`, keeping the sequencer; `after_durable`
// and `published` are not called.
Result<CommitReceipt> make_reserved_commit_durable(const CommitServices& services,
                                                   const EpochReservation& reservation, const CommitSteps& steps);
// The second is step 5, handed the after-durable work's result; `published`
// is called once the epoch is published.
Result<void> publish_durable_commit(const CommitServices& services, EpochReservation& reservation,
                                    Result<void> after_durable,
                                    const std::function<void(std::uint64_t epoch)>& published = {});

}  // namespace rerazuder::core
