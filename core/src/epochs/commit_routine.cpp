#include "core/src/epochs/commit_routine.h"

#include <utility>

#include "core/src/epochs/commit_durability.h"
#include "core/src/epochs/commit_publication.h"
#include "core/src/guards/lifecycle_cell.h"
#include "core/src/wal/transaction_append.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// Poisons the database as `steps` says and returns CommitOutcomeUnknown
// {epoch, the log's text}: what reached the file is unknown, only a reopen
// can tell, and until then nothing more is logged.
Error failed_append(const CommitServices& services, const CommitSteps& steps, std::uint64_t epoch,
                    const CommitLogError& error) {
    if (steps.failed_append == FailedAppend::PoisonsAtTheEpoch) {
        return commit_outcome_unknown(commit_poisoning(services), epoch, error);
    }
    services.poison()->poison_by_fsync();
    poison_lifecycle(*services.lifecycle());
    return Error::commit_outcome_unknown(epoch, error.text());
}

// Steps 1 and 2 under the log's lock, for `epoch`; `reserve`, when given,
// reserves it once the records are ready. Returns the last record's
// position.
Result<std::uint64_t> append_commit(const CommitServices& services, std::uint64_t epoch,
                                    const std::function<Result<void>()>& reserve, const CommitSteps& steps) {
    std::unique_lock log(services.log()->mutex);
    auto records = steps.records(epoch);
    if (!records) return fail(std::move(records.error()));
    // Too large a commit is refused before anything of it is written.
    if (auto fits = check_transaction_fits(services.log()->wal, steps.txn_id, records->ops); !fits) {
        return fail(std::move(fits.error()));
    }
    if (steps.ready) {
        if (auto ready = steps.ready(); !ready) return fail(std::move(ready.error()));
    }
    if (reserve) {
        if (auto reserved = reserve(); !reserved) return fail(std::move(reserved.error()));
    }
    if (steps.before_append) {
        if (auto ready = steps.before_append(epoch); !ready) return fail(std::move(ready.error()));
    }
    auto appended = append_transaction_to_wal(services.log()->wal, steps.txn_id, epoch, steps.commit_ts,
                                              std::move(records->ops), std::move(records->added_runs),
                                              std::move(records->leading));
    if (!appended) return fail(failed_append(services, steps, epoch, appended.error()));
    if (steps.appended) steps.appended(epoch);
    return *appended;
}

}  // namespace

Result<CommitReceipt> run_commit(const CommitServices& services, std::unique_lock<SequencerMutex>& sequencer,
                                 std::optional<EpochReservation> reserved, const CommitSteps& steps) {
    if (!sequencer.owns_lock()) platform::invariant_failed("a commit run outside the commit sequencer");
    std::optional<EpochReservation> reservation = std::move(reserved);
    const std::uint64_t epoch = reservation ? reservation->epoch() : services.visibility()->reserved_epoch() + 1;
    std::function<Result<void>()> reserve;
    if (!reservation) {
        reserve = [&]() -> Result<void> {
            reservation.emplace(EpochReservation::reserve(services.visibility(), sequencer));
            if (reservation->epoch() != epoch) {
                return fail(Error::conflict("commit epoch changed while sequencer lock was held"));
            }
            return {};
        };
    }
    auto position = append_commit(services, epoch, reserve, steps);
    if (!position) return fail(std::move(position.error()));
    // Commits appended from now on share the sync.
    sequencer.unlock();

    // The commit point.
    auto receipt = make_commit_durable(services, steps.txn_id, *position, epoch, steps.commit_ts);
    if (!receipt) return fail(std::move(receipt.error()));
    Result<void> after_durable;
    if (steps.after_durable) after_durable = steps.after_durable(*receipt);
    if (auto published = publish_durable_commit(services, *reservation, std::move(after_durable), steps.published);
        !published) {
        return fail(std::move(published.error()));
    }
    return *receipt;
}

Result<CommitReceipt> make_reserved_commit_durable(const CommitServices& services,
                                                   const EpochReservation& reservation, const CommitSteps& steps) {
    if (!reservation.armed()) platform::invariant_failed("a commit made durable after its reservation ended");
    const std::uint64_t epoch = reservation.epoch();
    auto position = append_commit(services, epoch, {}, steps);
    if (!position) return fail(std::move(position.error()));
    return make_commit_durable(services, steps.txn_id, *position, epoch, steps.commit_ts);
}

Result<void> publish_durable_commit(const CommitServices& services, EpochReservation& reservation,
                                    Result<void> after_durable,
                                    const std::function<void(std::uint64_t epoch)>& published) {
    const std::uint64_t epoch = reservation.epoch();
    auto outcome = publish_commit(commit_poisoning(services), reservation, std::move(after_durable));
    if (!reservation.armed() && published) published(epoch);
    return outcome;
}

}  // namespace rerazuder::core
