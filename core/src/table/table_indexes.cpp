#include "core/src/table/table_indexes.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/src/execution/clock.h"
#include "core/src/index/index_kinds.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/table_index_rows.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

Result<MaintenanceOutcome> ensure_indexes_for_maintenance(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                          const CancellationScope& scope, PublicationGate& gate) {
    if (table.mutable_changes(table_internal).indexes_ready) return MaintenanceOutcome{};
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    // The receipt is an epoch the statement records as its commit: the
    // visible one the rebuild reads at, never the table's write counter.
    const uint64_t epoch = table.mutable_staging(table_internal).epoch_state->visible_epoch();
    if (auto rebuilt = maintenance.rebuild_table_indexes(table); !rebuilt) return fail(std::move(rebuilt.error()));
    if (auto built = build_run_range_indexes(table, &scope); !built) return fail(std::move(built.error()));
    // The last check: past the gate the statement is committing.
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    if (!gate.allow_publication()) return fail(Error::cancelled());
    table.mutable_changes(table_internal).indexes_ready = true;
    maintenance.publish_global_index(table);
    return MaintenanceOutcome{true, epoch};
}

namespace {

inline constexpr std::uint32_t kRebuildOperationKind = 5;

class TableIndexMaintenanceImpl final : public TableIndexMaintenance {
public:
    explicit TableIndexMaintenanceImpl(std::shared_ptr<const HeldEpochs> held) : held_(std::move(held)) {}
    Result<void> rebuild_table_indexes(TableEngine& table) const override {
        return core::rebuild_table_indexes(table, held_.get());
    }
    // A failed write is dropped: the indexes stay usable in memory.
    void publish_global_index(TableEngine& table) const override { (void)publish_table_global_index(table); }

private:
    std::shared_ptr<const HeldEpochs> held_;
};

bool has_bitmap(const Schema& schema) {
    for (const IndexDef& definition : schema.indexes) {
        if (index::follows_live_rows(definition.kind)) return true;
    }
    return false;
}

// A row gone since `epoch`: still findable through the bitmaps by readers
// at that epoch.
Result<void> add_rows_visible_at(TableEngine& table, std::uint64_t epoch, std::int64_t now,
                                 const CancellationScope* scope) {
    const SnapshotStamp at{{}, epoch};
    auto rows = collect_visible_rows(table, at, now, scope);
    if (!rows) return fail(std::move(rows.error()));
    const index::RowIndexing context = row_indexing(table);
    for (const Row& row : *rows) {
        if (row.deleted) continue;
        auto live = newest_live_row(table, row.row_id.value);
        if (!live) return fail(std::move(live.error()));
        if (*live) continue;
        index_row_into_bitmaps(table, context, row);
        // The bitmaps now name a row gone from the newest state: a count
        // must fetch its candidates rather than trust their number.
        table.mutable_changes(table_internal).has_deletes = true;
    }
    return {};
}

// The epochs the rebuild keeps readable in the bitmaps: the database's (when
// given) and the table's registered operations'.
std::set<std::uint64_t> pinned_rebuild_epochs(const TableEngine& table, const HeldEpochs* held) {
    std::set<std::uint64_t> epochs;
    if (held != nullptr) {
        for (std::uint64_t epoch : held->held_epochs(table.staging().epoch_state->visible_epoch())) epochs.insert(epoch);
    }
    if (table.services().operations) {
        std::lock_guard lock(table.services().operations->mu);
        for (const auto& [id, entry] : table.services().operations->operations) epochs.insert(entry.epoch);
    }
    return epochs;
}

}  // namespace

Result<void> rebuild_table_indexes(TableEngine& table, const HeldEpochs* held, const CancellationScope* scope) {
    const std::uint64_t current = table.mutable_staging(table_internal).epoch_state->visible_epoch();
    const OperationRegistration registration =
        register_operation(table.mutable_services(table_internal).operations, kRebuildOperationKind, current,
                           [name = table.name(), current] { return fmt::format("index rebuild of {} at epoch {}", name, current); });
    if (auto live = check_cancellation(scope); !live) return live;
    const std::int64_t now = std::max<std::int64_t>(unix_nanos_now(), 0);
    if (auto rebuilt = rebuild_primary_key_index(table); !rebuilt) return rebuilt;
    if (!has_bitmap(table.schema())) return {};
    for (const std::uint64_t epoch : pinned_rebuild_epochs(table, held)) {
        if (auto live = check_cancellation(scope); !live) return live;
        if (auto added = add_rows_visible_at(table, epoch, now, scope); !added) return added;
    }
    return {};
}

std::shared_ptr<const TableIndexMaintenance> table_index_maintenance(std::shared_ptr<const HeldEpochs> held) {
    return std::make_shared<const TableIndexMaintenanceImpl>(std::move(held));
}

}  // namespace rerazuder::core
