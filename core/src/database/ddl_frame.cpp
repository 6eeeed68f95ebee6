#include "core/src/database/ddl_frame.h"

#include <utility>

#include "core/src/catalog/principal_refresh.h"
#include "core/src/database/authorization.h"
#include "core/src/database/write_admission.h"
#include "core/src/locks/lock_target.h"

namespace rerazuder::core {

TransactionLockHold::TransactionLockHold(TransactionLockHold&& other) noexcept
    : locks_(std::exchange(other.locks_, nullptr)), txn_id_(other.txn_id_) {}

TransactionLockHold::~TransactionLockHold() {
    if (locks_) locks_->release_transaction_locks(txn_id_);
}

EpochTicket::EpochTicket(EpochTicket&& other) noexcept
    : visibility_(std::exchange(other.visibility_, nullptr)), epoch_(other.epoch_) {}

EpochTicket::~EpochTicket() {
    if (visibility_) visibility_->abandon_epoch(epoch_);
}

void EpochTicket::publish() {
    if (!visibility_) return;
    visibility_->publish_epoch(epoch_);
    visibility_ = nullptr;
}

void DdlFrame::lock_sequencer() {
    if (!sequencer_.owns_lock()) sequencer_ = std::unique_lock(core().commit_sequencer());
}

std::uint64_t DdlFrame::reserve_epoch() {
    if (ticket_) return ticket_->epoch();
    lock_sequencer();
    const std::shared_ptr<CommitVisibility>& visibility = core().visibility();
    ticket_.emplace(visibility, visibility->reserve_epoch());
    return ticket_->epoch();
}

Result<std::uint64_t> DdlFrame::transaction_id() {
    if (!txn_id_) {
        auto drawn = core().next_transaction_id();
        if (!drawn) return fail(std::move(drawn.error()));
        txn_id_ = *drawn;
    }
    return *txn_id_;
}

Result<DdlFrame> begin_ddl(const Database& database, const Permission& required, DdlScope scope) {
    if (auto allowed = authorize(database, required); !allowed) return fail(std::move(allowed.error()));
    DatabaseCore& core = database.core();
    DdlFrame frame(database);
    auto admitted = admit_write(core, WriteAdmission::CatalogPublication);
    if (!admitted) return fail(std::move(admitted.error()));
    frame.admission_.emplace(std::move(*admitted));

    if (scope == DdlScope::TableDefinition) {
        auto txn_id = frame.transaction_id();
        if (!txn_id) return fail(std::move(txn_id.error()));
        auto barrier = acquire_transaction_lock(*core.lock_manager(), *txn_id, schema_barrier_target(), true);
        // A refused request may still have queued or held something.
        frame.barrier_.emplace(core.lock_manager(), *txn_id);
        if (!barrier) return fail(std::move(barrier.error()));
    }

    frame.metadata_ = std::unique_lock(core.metadata_mutex());
    DatabaseCatalog& catalog = core.catalog();
    frame.publication_ = std::unique_lock(catalog.publication_lock());
    if (auto reloaded = reload_principal(catalog, database.session_principal(), *database.auth_state(),
                                         catalog.published_security_version());
        !reloaded) {
        return fail(std::move(reloaded.error()));
    }
    // Judged again by the catalog the change will be made to: a grant may
    // have been revoked while the frame waited for its locks.
    const std::optional<Principal> principal = database.session_principal().get();
    if (auto allowed = recheck_principal(core, principal, required); !allowed) {
        return fail(std::move(allowed.error()));
    }
    return frame;
}

Result<types::HlcTimestamp> commit_system_change(const DatabaseCore& core, std::uint64_t position,
                                                 std::uint64_t epoch) {
    // The sync state poisons the database itself when the sync fails.
    if (auto synced = core.sync_log(position); !synced) {
        return fail(Error::commit_outcome_unknown(epoch, "commit log failure: " + synced.error().message()));
    }
    const types::HlcTimestamp commit_ts = core.clock()->update(types::HlcTimestamp{});
    core.epoch_timestamps()->remember(epoch, commit_ts);
    return commit_ts;
}

}  // namespace rerazuder::core
