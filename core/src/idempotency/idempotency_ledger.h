#pragma once

// The idempotency ledger: per owner and key, whether a keyed commit is under
// way or has committed and with which outcome, so that a retry returns the
// first outcome instead of committing twice. Kept in memory behind one mutex
// and rewritten whole to `TXN_IDEMPOTENCY` at the database root after every
// change (layout in docs/formats.md, "Idempotency ledger").

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/idempotency/idempotency_record.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

inline constexpr const char* kIdempotencyLedgerFile = "TXN_IDEMPOTENCY";
inline constexpr uint64_t kIdempotencyLedgerMaxBytes = 67'108'864;
inline constexpr size_t kIdempotencyMaxRecords = 65'536;

struct IdempotencyProceed {};
using IdempotencyCheck = std::variant<IdempotencyProceed, IdempotencyCommitted>;

// Evicts the oldest committed records beyond the record limit, encodes and
// publishes the file. A file its reader would refuse (over 64 MiB) is not
// written.
Result<void> save_idempotency_ledger(const DurableDir& root, std::optional<KeyView> key,
                                     std::vector<StoredIdempotencyRecord>& records);

class IdempotencyLedger {
public:
    IdempotencyLedger(const IdempotencyLedger&) = delete;
    IdempotencyLedger& operator=(const IdempotencyLedger&) = delete;

    Result<IdempotencyCheck> check_or_reserve(const IdempotencyRequest& request);
    Result<void> record_committed(const IdempotencyRequest& request, uint64_t txn_id, uint64_t epoch,
                                  types::HlcTimestamp commit_ts);
    // Gives back the reservation of a commit that failed before anything of
    // it was written, so a retry can reserve the key again. A committed
    // record is kept. When the save fails the reservation stays on file; the
    // next open releases it (recover_from_log), since the log shows no
    // commit for it.
    Result<void> release_reservation(const IdempotencyRequest& request);

    // Brings the ledger in line with the recovered log, once at open before
    // any commit: every key a committed transaction carried becomes Committed
    // with that transaction's outcome, and every other reservation is
    // released, because no commit is in flight while the database opens and
    // the log shows the reserved commit never became durable.
    Result<void> recover_from_log(std::span<const WalRecord> records);

    std::vector<StoredIdempotencyRecord> records() const;

private:
    friend Result<std::unique_ptr<IdempotencyLedger>> load_idempotency_ledger(const DurableDir&,
                                                                              std::optional<KeyView>);
    IdempotencyLedger() = default;

    std::vector<StoredIdempotencyRecord>::iterator find(const std::string& owner, const std::string& key);
    void prune(uint64_t now_micros);
    // Saves `candidate` and adopts it only when the save succeeded.
    Result<void> save(std::vector<StoredIdempotencyRecord> candidate);
    std::optional<KeyView> key() const;

    DurableDir root_;
    std::optional<SecretKey> key_;
    mutable std::mutex mu_;
    std::vector<StoredIdempotencyRecord> records_;
};

// Reads the ledger file (a missing file is an empty ledger) and prunes it.
Result<std::unique_ptr<IdempotencyLedger>> load_idempotency_ledger(const DurableDir& root, std::optional<KeyView> key);

}  // namespace rerazuder::core
