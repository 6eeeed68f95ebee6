/*
 * Builds a transaction record, gives it back on destruction, and converts row cells between the
 * forms that staging and the tables use. Begin never reports failure directly: it stores the first
 * error text in the record, and staging_read_point later refuses when no snapshot was pinned. The
 * database pointer doubles as the mark of a live record, since release clears it last and does
 * nothing once it is null.
 */
#include "core/src/commit/core_transaction.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/commit/staged_insert_pack.h"

namespace rerazuder::core {

namespace {

std::string begin_error_text(const Error& error) {
    return error.is(ErrorKind::Full) ? error.text() : error.message();
}

}  // namespace

CoreTransaction::CoreTransaction() = default;
CoreTransaction::CoreTransaction(CoreTransaction&&) noexcept = default;
// A moved-from record holds a null database pointer, so its destructor releases nothing and the
// locks and pin are given back once, by the record moved into.
CoreTransaction::~CoreTransaction() { release_transaction(*this); }

CoreTransaction begin_transaction(std::shared_ptr<const Database> database, std::uint8_t isolation) {
    CoreTransaction txn;
    const DatabaseCore& core = database->core();
    // First, before any lock: in a forked child a lock another thread held
    // at the fork stays held, so the child records the refusal and takes
    // nothing (no pin, no principal, no clock reading).
    if (auto owned = core.check_owner_process(); !owned) {
        txn.begin_error = begin_error_text(owned.error());
        txn.state = std::make_shared<TxnStateCell>();
        txn.isolation = isolation;
        txn.database = std::move(database);
        return txn;
    }
    // A refused id does not end begin: the snapshot is still tried, and if both fail the id's
    // error is the one kept.
    if (auto id = core.next_transaction_id()) {
        txn.txn_id = *id;
    } else {
        txn.begin_error = begin_error_text(id.error());
    }
    // The visible epoch, never the highest published one: an epoch published
    // above an unresolved one is not yet readable as a whole.
    if (auto pin = begin_snapshot(core)) {
        // The read point is copied out before the pin is moved into the record.
        txn.snapshot = pin->read_point();
        txn.epoch_pin.emplace(std::move(*pin));
    } else if (!txn.begin_error) {
        txn.begin_error = begin_error_text(pin.error());
    }
    txn.principal = database->session_principal().get();
    // User id 0 counts as not bound to a catalog user.
    txn.explicit_principal = txn.principal && txn.principal->user_id != 0;
    if (auto now = core.clock()->now()) txn.started_at = *now;
    txn.state = std::make_shared<TxnStateCell>();
    txn.isolation = isolation;
    // Moved last because core refers into this database; the record then keeps it alive.
    txn.database = std::move(database);
    return txn;
}

CoreTransaction begin_default_transaction(std::shared_ptr<const Database> database) {
    return begin_transaction(std::move(database), kSnapshotIsolation);
}

Result<SnapshotStamp> commit_timestamp_for_epoch(const DatabaseCore& core, std::uint64_t epoch) {
    return core.read_point_at(epoch);
}

Result<SnapshotStamp> staging_read_point(const CoreTransaction& txn) {
    if (!txn.epoch_pin) {
        return fail(Error::conflict(fmt::format("transaction has no snapshot: {}", txn.begin_error.value_or(""))));
    }
    return txn.snapshot;
}

void release_transaction(CoreTransaction& txn) {
    if (!txn.database) return;
    // The result is dropped on purpose: a refused transition, as after a commit, must not stop the
    // rest of the release.
    if (txn.state) (void)transition_txn_state(*txn.state, txn_state::Aborted{});
    if (txn.txn_id) txn.database->core().lock_manager()->release_transaction_locks(*txn.txn_id);
    if (txn.epoch_pin) txn.epoch_pin->release();
    txn.writes.clear();
    txn.packed_inserts.reset();
    txn.external_states.clear();
    txn.materialized_views.clear();
    // The kept handles would keep a dropped table's state alive.
    txn.staging_targets.clear();
    // Goes last, since the lock manager above is reached through this pointer.
    txn.database.reset();
}

ChangedColumns::ChangedColumns(std::vector<std::uint16_t> ids)
    : ids_(ids.empty() ? nullptr : std::make_unique<std::vector<std::uint16_t>>(std::move(ids))) {}

ChangedColumns::ChangedColumns(const ChangedColumns& other)
    : ids_(other.empty() ? nullptr : std::make_unique<std::vector<std::uint16_t>>(other.ids())) {}

ChangedColumns& ChangedColumns::operator=(const ChangedColumns& other) {
    // The copy is built in full before the move replaces the old ids, so a failed allocation
    // leaves this object unchanged.
    if (this != &other) *this = ChangedColumns(other);
    return *this;
}

// Allocates even when the caller only reads, as the non-const begin and end do; size and empty go
// through the const overload and do not.
std::vector<std::uint16_t>& ChangedColumns::ids() {
    if (!ids_) ids_ = std::make_unique<std::vector<std::uint16_t>>();
    return *ids_;
}

const std::vector<std::uint16_t>& ChangedColumns::ids() const {
    // One shared empty vector, so a reference can be returned without allocating.
    static const std::vector<std::uint16_t> none;
    return ids_ ? *ids_ : none;
}

std::vector<Cell> cells_of(const ColumnMap& columns) {
    std::vector<Cell> out;
    out.reserve(columns.size());
    for (const auto& [column_id, value] : columns) out.push_back(Cell{column_id, value});
    return sorted_cells(std::move(out));
}

RowCells to_row_cells(const std::vector<Cell>& cells) {
    RowCells out;
    out.reserve(cells.size());
    for (const Cell& cell : cells) out.emplace_back(cell.column_id, cell.value);
    return out;
}

std::vector<Cell> from_row_cells(RowCells cells) {
    std::vector<Cell> out;
    out.reserve(cells.size());
    for (auto& [column_id, value] : cells) out.push_back(Cell{column_id, std::move(value)});
    return out;
}

std::vector<Cell> sorted_cells(std::vector<Cell> cells) {
    // Stable, so cells (3,a), (1,b), (3,c) become (1,b), (3,a), (3,c).
    std::ranges::stable_sort(cells, {}, &Cell::column_id);
    return cells;
}

}  // namespace rerazuder::core
