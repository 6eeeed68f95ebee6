#include "core/src/table/table_snapshot.h"
#include "core/src/table/table_internals.h"

#include <fmt/format.h>

namespace rerazuder::core {

namespace {

// Loads the table's indexes, freezes its in-memory layers and publishes a
// new view built from them. The caller has exclusive access to `table`. An
// index load failure is returned and nothing is published.
Result<std::shared_ptr<const TableReadView>> refresh_read_view(TableEngine& table,
                                                               const TableIndexMaintenance& maintenance) {
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    return publish_read_view(table);
}

}  // namespace

std::shared_ptr<const TableReadView> publish_read_view(TableEngine& table) {
    freeze_for_sharing(table);
    auto frozen = std::make_shared<TableEngine>(table);
    // The view's state must not hold the slot that holds the view, and is
    // read, never written through.
    frozen->mutable_services(table_internal).read_view.reset();
    frozen->mutable_staging(table_internal).commit_sink = CommitSink();
    auto view = std::make_shared<const TableReadView>(
        TableReadView{std::shared_ptr<const TableEngine>(std::move(frozen)), table.mutable_staging(table_internal).epoch_state->visible_epoch()});
    table.mutable_services(table_internal).read_view->publish(view);
    return std::shared_ptr<const TableReadView>(std::move(view));
}

Result<TableEngine> snapshot_table(TableEngine& table, const TableIndexMaintenance& maintenance) {
    auto view = refresh_read_view(table, maintenance);
    if (!view) return fail(std::move(view.error()));
    TableEngine copy = table;
    copy.mutable_staging(table_internal).commit_sink = CommitSink();
    copy.mutable_staging(table_internal).staged.clear();
    copy.mutable_services(table_internal).incremental_aggregates.reset();
    copy.mutable_services(table_internal).read_view = std::make_shared<ReadViewSlot>(table.mutable_services(table_internal).read_view->load());
    const std::uint64_t epoch = table.mutable_staging(table_internal).epoch_state->visible_epoch();
    copy.mutable_services(table_internal).operation = std::make_shared<const OperationRegistration>(
        register_operation(table.mutable_services(table_internal).operations, kSnapshotOperationKind, epoch,
                           [name = table.name(), epoch] { return fmt::format("snapshot of {} at epoch {}", name, epoch); }));
    return copy;
}

}  // namespace rerazuder::core
