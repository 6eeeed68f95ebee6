#pragma once

// The frame every catalog-changing operation runs in: the caller's
// permission checked, the operation admitted, table-definition changes
// serialised against commit preparation by the lock manager's "schema"
// barrier, every catalog change serialised by the metadata mutex, the
// session principal refreshed under the catalog-publication lock and the
// permission checked again, then the commit sequencer and one reserved
// epoch. Dropping the frame releases all of it in reverse order; an epoch
// still armed then is abandoned, so a failed change never holds back the
// epochs after it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/src/database/database.h"
#include "core/src/database/transaction_locks.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/epochs/epoch_reservation.h"
#include "core/src/error.h"
#include "core/src/guards/lifecycle_cell.h"
#include "core/src/locks/lock_manager.h"
#include "core/src/permission.h"
#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

enum class DdlScope : std::uint8_t {
    // Users, roles, grants, routines: the metadata mutex serialises them.
    Catalog,
    // Table definitions: the "schema" barrier first, so no commit is being
    // prepared against the definition that changes.
    TableDefinition,
};

class DdlFrame {
public:
    DdlFrame(DdlFrame&&) noexcept = default;
    DdlFrame& operator=(DdlFrame&&) = delete;
    ~DdlFrame() = default;

    const Database& database() const { return *database_; }
    DatabaseCore& core() const { return database_->core(); }

    // Takes the commit sequencer (once): no commit or other change reserves
    // an epoch or appends to the log while the frame holds it.
    void lock_sequencer();
    // Takes the sequencer when not yet held and reserves the next epoch.
    // Reserved once; later calls return the same epoch.
    std::uint64_t reserve_epoch();
    // Zero before reserve_epoch.
    std::uint64_t epoch() const { return reservation_ ? reservation_->epoch() : 0; }
    EpochReservation& reservation() { return *reservation_; }
    // The change's transaction id (the barrier's, for a table definition),
    // drawn on first use.
    Result<std::uint64_t> transaction_id();

private:
    friend Result<DdlFrame> begin_ddl(const Database& database, const Permission& required, DdlScope scope,
                                      const std::optional<Principal>& acting);
    explicit DdlFrame(const Database& database) : database_(&database) {}

    // Released in reverse of this order: epoch, sequencer, publication
    // lock, metadata mutex, barrier, admission.
    const Database* database_;
    std::optional<InflightGuard> admission_;
    std::optional<std::uint64_t> txn_id_;
    std::optional<SchemaBarrierGuard> barrier_;
    std::unique_lock<MetadataMutex> metadata_;
    std::unique_lock<CatalogPublicationMutex> publication_;
    std::unique_lock<SequencerMutex> sequencer_;
    std::optional<EpochReservation> reservation_;
};

// Opens the frame, in this order: `required` checked for the session
// principal (nothing locked on a refusal); the change admitted (replica,
// poisoned and closed databases refused); for a table definition the
// "schema" barrier, exclusively; the metadata mutex; the publication lock,
// exclusively, and the principal refreshed from CATALOG when the security
// version moved; `required` checked again against the catalog the change
// will be made to. `acting`, when given, is judged in place of the session
// principal, both times as authorize_principal judges it (the SQL layer's
// sessions carry their own principal).
Result<DdlFrame> begin_ddl(const Database& database, const Permission& required, DdlScope scope,
                           const std::optional<Principal>& acting = std::nullopt);

}  // namespace rerazuder::core
