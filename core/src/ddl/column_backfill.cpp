#include "core/src/ddl/column_backfill.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/src/access/authorization.h"
#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/database/transaction_locks.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/write_admission.h"
#include "core/src/fault_point_error.h"
#include "core/src/table/staged_row_values.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {
SessionPrincipalSnapshot session_principal_snapshot(const Database& database);
Result<std::uint64_t> live_table_id(const DatabaseCatalog& catalog, std::string_view name) {
    std::optional<std::uint64_t> id;
    catalog.read([&](const Catalog& current) {
        if (const CatalogEntry* entry = find_live_table(current.tables, name)) id = entry->table_id;
    });
    if (!id) return fail(Error::not_found(fmt::format("table {} not found", name)));
    return *id;
}

bool fills_column(const ColumnDef& column, const ColumnChange& change) {
    const bool set_not_null = change.flags && !change.flags->nullable();
    return column.flags.nullable() && set_not_null && column.default_value.has_value();
}

}  // namespace

Result<std::vector<StagedWrite>> backfill_writes(const TableEngine& table, std::uint64_t table_id,
                                                 const ColumnDef& column, const SnapshotStamp& at,
                                                 const CancellationScope* scope) {
    std::vector<StagedWrite> writes;
    std::size_t index = 0;
    // Rows past their TTL too: the NOT NULL check counts them.
    auto scanned = merge_visible_winners(table, at, nullptr, [&](const VisibleWinner& winner) -> Result<void> {
        if (auto live = check_cancellation_every_256(scope, index++); !live) return live;
        auto row = winner.row();
        if (!row) return fail(std::move(row.error()));
        auto cell = row->columns.find(column.id);
        if (cell != row->columns.end() && !cell->second.is_null()) return {};
        RowCells cells(row->columns.begin(), row->columns.end());
        if (auto filled = apply_column_defaults(table, cells); !filled) return filled;
        writes.push_back(StagedWrite{
            table_id, staged_op::Update{from_row_cells(std::move(cells)), {column.id}, winner.row_id}});
        return {};
    });
    if (!scanned) return fail(std::move(scanned.error()));
    return writes;
}

namespace {

// The backfill's own commit at the snapshot the rows were read at. The
// caller holds the commit gate.
Result<std::uint64_t> commit_backfill(const Database& database, const SnapshotStamp& snapshot,
                                      std::vector<StagedWrite> writes, const CancellationScope* scope,
                                      const DurableWriteHook& hook, const CommitObserver& observer) {
    SessionPrincipalSnapshot principal = session_principal_snapshot(database);
    auto txn_id = database.core().next_transaction_id();
    if (!txn_id) return fail(std::move(txn_id.error()));
    CommitInput input;
    input.txn_id = *txn_id;
    input.snapshot = snapshot;
    input.writes = std::move(writes);
    input.principal = std::move(principal.principal);
    input.explicit_principal = principal.explicit_principal;
    input.commit_gate_held = true;

    bool hook_ran = false;
    std::optional<CommitExecution> execution;
    if (scope != nullptr && hook) {
        execution.emplace(CommitExecution{*scope, [&]() -> Result<void> {
                                              auto ready = hook();
                                              if (ready) hook_ran = true;
                                              return ready;
                                          }});
    }
    auto committed = commit_write_set(database, std::move(input), execution ? &*execution : nullptr);
    Result<std::uint64_t> outcome = committed ? Result<std::uint64_t>(committed->epoch)
                                              : Result<std::uint64_t>(fail(std::move(committed.error())));
    if (hook_ran) return notify_commit_observer(std::move(outcome), observer);
    return outcome;
}

SessionPrincipalSnapshot session_principal_snapshot(const Database& database) {
    SessionPrincipalSnapshot out;
    out.principal = database.session_principal().get();
    out.explicit_principal = out.principal && out.principal->user_id != 0;
    return out;
}

}  // namespace

Result<AlterColumnResult> backfill_column(const Database& database, std::string_view table, std::string_view column,
                                          const ColumnChange& change, const CancellationScope* scope,
                                          const DurableWriteHook& hook, const CommitObserver& observer) {
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    DatabaseCore& core = database.core();
    if (core.poison()->is_set()) return fail(core.poison()->refusal());
    auto operation = admit_write(core, WriteAdmission::CatalogPublication);
    if (!operation) return fail(std::move(operation.error()));
    // The lock order puts the commit gate before the barrier: the backfill's
    // commit needs the gate while the barrier is held, and a backup holds
    // the gate while it waits for the metadata mutex.
    std::shared_lock gate(core.commit_gate());
    auto barrier = lock_schema_barrier(core);
    if (!barrier) return fail(std::move(barrier.error()));
    std::lock_guard metadata(core.metadata_mutex());

    auto table_id = live_table_id(core.catalog(), table);
    if (!table_id) return fail(std::move(table_id.error()));
    std::optional<TableHandle> handle = core.mounted_tables().find(*table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table {} not mounted", table)));

    std::vector<StagedWrite> writes;
    std::optional<SnapshotPin> pin;
    {
        TableLockGuard guard = lock_table(*handle);
        const Schema& schema = guard.table().schema();
        auto stored = std::find_if(schema.columns.begin(), schema.columns.end(),
                                   [&](const ColumnDef& c) { return c.name == column; });
        if (stored == schema.columns.end()) return fail(Error::schema(fmt::format("unknown column {}", column)));
        if (fills_column(*stored, change)) {
            auto pinned = begin_snapshot(core);
            if (!pinned) return fail(std::move(pinned.error()));
            pin.emplace(std::move(*pinned));
            auto filled = backfill_writes(guard.table(), *table_id, *stored, pin->read_point(), scope);
            if (!filled) return fail(std::move(filled.error()));
            writes = std::move(*filled);
        }
    }

    std::optional<std::uint64_t> backfill_epoch;
    if (!writes.empty()) {
        if (auto reached = consult_fault_point("alter.backfill.commit.before"); !reached) {
            return fail(std::move(reached.error()));
        }
        auto committed = commit_backfill(database, pin->read_point(), std::move(writes), scope, hook, observer);
        if (!committed) return fail(std::move(committed.error()));
        backfill_epoch = *committed;
        // The column change judges the rows at the visible epoch, which must
        // hold the filled rows; commits that drew earlier epochs are past
        // their sequencing and publish (or abandon) without anything held
        // here, so the wait ends, or fails once the database is poisoned.
        if (auto visible = core.wait_until_visible(*backfill_epoch); !visible) {
            return fail(Error::durable_commit(*backfill_epoch, visible.error().message()));
        }
    }
    pin.reset();

    auto altered = commit_column_alteration(ColumnAlteration{database, std::string(table), *table_id, *handle,
                                                             std::string(column), change, backfill_epoch, scope,
                                                             hook, observer});
    if (!altered && backfill_epoch && !altered.error().is(ErrorKind::DurableCommit)) {
        return fail(Error::durable_commit(*backfill_epoch, altered.error().message()));
    }
    return altered;
}

}  // namespace rerazuder::core
