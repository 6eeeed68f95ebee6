#include "core/src/table/table_snapshot.h"

#include <fmt/format.h>

namespace rerazuder::core {

namespace {

// Loads the table's indexes when they are not ready, freezes its in-memory
// layers and publishes a view built from them. The caller has exclusive
// access to `table`. An index load failure is returned and nothing is
// published.
Result<std::shared_ptr<const TableReadView>> refresh_read_view(TableEngine& table,
                                                               const TableIndexMaintenance& maintenance) {
    if (!table.indexes_ready()) {
        if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    }
    return publish_read_view(table);
}

}  // namespace

std::shared_ptr<const TableReadView> publish_read_view(TableEngine& table) {
    freeze_for_sharing(table);
    const std::uint64_t epoch = table.staging().epoch_state->visible_epoch();
    // The view's state must not hold the slot that holds the view, and is
    // read, never written through.
    TableEngine::Staging staging = table.staging();
    staging.commit_sink = CommitSink();
    TableEngine::Services services = table.services();
    services.read_view.reset();
    auto view = std::make_shared<const TableReadView>(TableReadView{
        std::make_shared<const TableEngine>(table.reader_copy(std::move(staging), std::move(services))), epoch});
    table.services().read_view->publish(view);
    return view;
}

Result<TableEngine> snapshot_table(TableEngine& table, const TableIndexMaintenance& maintenance) {
    auto view = refresh_read_view(table, maintenance);
    if (!view) return fail(std::move(view.error()));
    TableEngine::Staging staging;
    staging.txn_id = table.staging().txn_id;
    staging.commit_lock = table.staging().commit_lock;
    staging.epoch_state = table.staging().epoch_state;
    TableEngine::Services services = table.services();
    services.incremental_aggregates.reset();
    services.read_view = std::make_shared<ReadViewSlot>(std::move(*view));
    const std::uint64_t epoch = table.staging().epoch_state->visible_epoch();
    services.operation = std::make_shared<const OperationRegistration>(
        register_operation(table.services().operations, kSnapshotOperationKind, epoch,
                           [name = table.name(), epoch] { return fmt::format("snapshot of {} at epoch {}", name, epoch); }));
    return table.reader_copy(std::move(staging), std::move(services));
}

}  // namespace rerazuder::core
