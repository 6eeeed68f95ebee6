#pragma once

// A commit's hold on its idempotency key: reserved in the ledger before the
// commit prepares, turned into the committed outcome once the commit is
// durable, and given back when the commit fails before that, so a retry can
// reserve the key again.

#include <memory>

#include "core/src/error.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "types/src/hlc/hlc_timestamp.h"

namespace rerazuder::core {

class IdempotencyReservation {
public:
    IdempotencyReservation(std::shared_ptr<IdempotencyLedger> ledger, IdempotencyRequest request)
        : ledger_(std::move(ledger)), request_(std::move(request)) {}
    IdempotencyReservation(const IdempotencyReservation&) = delete;
    IdempotencyReservation& operator=(const IdempotencyReservation&) = delete;
    // Dropped armed, the reservation leaves the ledger (a failed save leaves
    // it to the next open, which finds no commit for it in the log).
    ~IdempotencyReservation();

    const IdempotencyRequest& request() const { return request_; }

    // Records the durable commit's outcome and disarms: the key is now the
    // commit's, whether or not the ledger file could be written (the ledger
    // keeps the outcome in memory, and the log carries the key for the next
    // open).
    Result<void> record_committed(std::uint64_t txn_id, std::uint64_t epoch, types::HlcTimestamp commit_ts);

private:
    std::shared_ptr<IdempotencyLedger> ledger_;
    IdempotencyRequest request_;
    bool armed_ = true;
};

}  // namespace rerazuder::core
