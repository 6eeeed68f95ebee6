/*
 * Settles a reserved key one way: the destructor releases it unless record_committed ran first.
 */
#include "core/src/commit/idempotency_reservation.h"

namespace rerazuder::core {

IdempotencyReservation::~IdempotencyReservation() {
    if (armed_) (void)ledger_->release_reservation(request_);
}

Result<void> IdempotencyReservation::record_committed(std::uint64_t txn_id, std::uint64_t epoch,
                                                      types::HlcTimestamp commit_ts) {
    // Cleared before the ledger call, so an error from it cannot leave the destructor releasing a
    // committed key.
    armed_ = false;
    return ledger_->record_committed(request_, txn_id, epoch, commit_ts);
}

}  // namespace rerazuder::core
