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

// Whether `view` is the state publish_read_view would build from `table`
// now: the same data parts, services and commit machinery, nothing staged.
bool serves_as_view_of(const TableEngine& view, const TableEngine& table) {
    const TableEngine::Services& a = view.services();
    const TableEngine::Services& b = table.services();
    // Every service is compared below; a new one must be too.
    static_assert(sizeof(TableEngine::Services) == sizeof(RunPageCaches) + 11 * sizeof(std::shared_ptr<int>));
    const bool same_services =
        a.page_caches.raw == b.page_caches.raw && a.page_caches.decoded == b.page_caches.decoded &&
        a.page_caches.cache_namespace == b.page_caches.cache_namespace && a.auth_checker == b.auth_checker &&
        a.validated_runs == b.validated_runs && a.opened_runs == b.opened_runs && a.result_cache == b.result_cache &&
        a.read_hook == b.read_hook && a.incremental_aggregates == b.incremental_aggregates &&
        a.pk_lookup_counters == b.pk_lookup_counters && a.row_lookup_counters == b.row_lookup_counters &&
        a.operations == b.operations && a.operation == b.operation;
    const TableEngine::Staging& sa = view.staging();
    const TableEngine::Staging& sb = table.staging();
    const bool same_staging = sa.txn_id == sb.txn_id && sa.commit_lock == sb.commit_lock &&
                              sa.epoch_state == sb.epoch_state && sa.staged.empty() && sb.staged.empty();
    return same_services && same_staging && view.same_data_as(table);
}

}  // namespace

std::shared_ptr<const TableReadView> publish_read_view(TableEngine& table) {
    freeze_for_sharing(table);
    const std::uint64_t epoch = table.staging().epoch_state->visible_epoch();
    // Nothing changed since the view in the slot was built: it serves on.
    if (std::shared_ptr<const TableReadView> current = table.services().read_view->load();
        current && current->visible_epoch == epoch && serves_as_view_of(*current->state, table)) {
        return current;
    }
    // The view's state must not hold the slot that holds the view, and is
    // read, never written through.
    TableEngine::Staging staging = table.staging();
    staging.commit_sink = CommitSink();
    TableEngine::Services services = table.services();
    services.read_view.reset();
    auto view = std::make_shared<const TableReadView>(
        TableReadView{table.reader_copy(std::move(staging), std::move(services)), epoch});
    table.services().read_view->publish(view);
    return view;
}

namespace {

// A reader's state over the view `slot` holds: the table's services but its
// aggregate cache (a reader starts with none) and its registry entry (each
// reader lists itself), with `slot` given once rather than copied and
// replaced, and the table's commit machinery with nothing staged and no sink.
std::shared_ptr<TableEngine> reader_over_view(const TableEngine& table, const TableEngine& view_state,
                                              std::shared_ptr<ReadViewSlot> slot) {
    const TableEngine::Services& from = table.services();
    // Every service is named; a new one must be too.
    static_assert(sizeof(TableEngine::Services) == sizeof(RunPageCaches) + 11 * sizeof(std::shared_ptr<int>));
    TableEngine::Services services{.page_caches = from.page_caches,
                                   .auth_checker = from.auth_checker,
                                   .validated_runs = from.validated_runs,
                                   .opened_runs = from.opened_runs,
                                   .result_cache = from.result_cache,
                                   .read_hook = from.read_hook,
                                   .incremental_aggregates = nullptr,
                                   .pk_lookup_counters = from.pk_lookup_counters,
                                   .row_lookup_counters = from.row_lookup_counters,
                                   .read_view = std::move(slot),
                                   .operations = from.operations,
                                   .operation = nullptr};
    // Named so that the defaults of the fields given (a fresh lock and
    // visibility, each an allocation) are never made.
    TableEngine::Staging staging{.staged = {},
                                 .txn_id = table.staging().txn_id,
                                 .commit_sink = {},
                                 .commit_lock = table.staging().commit_lock,
                                 .epoch_state = table.staging().epoch_state};
    // Copied from the view, which holds the table's parts as they are: the
    // copy then shares the view's staging where it is the one asked for
    // (the table had nothing staged).
    return view_state.reader_copy(std::move(staging), std::move(services));
}

}  // namespace

Result<std::shared_ptr<const TableEngine>> shared_reader_state(TableEngine& table,
                                                               const TableIndexMaintenance& maintenance) {
    auto view = refresh_read_view(table, maintenance);
    if (!view) return fail(std::move(view.error()));
    ReadViewSlot& table_slot = *table.services().read_view;
    // Kept for this very view: nothing of the table changed since it was
    // built (publication lets the kept one go with its view).
    if (const std::shared_ptr<const TableEngine>& kept = table_slot.reader();
        kept && kept->services().read_view->load() == *view) {
        return kept;
    }
    const TableEngine& view_state = *(*view)->state;
    auto slot = std::make_shared<ReadViewSlot>(std::move(*view));
    std::shared_ptr<const TableEngine> reader = reader_over_view(table, view_state, std::move(slot));
    table_slot.keep_reader(reader);
    return reader;
}

OperationRegistration register_snapshot(const TableEngine& reader) {
    const std::shared_ptr<const TableReadView> view = reader.services().read_view->load();
    return register_operation(reader.services().operations, kSnapshotOperationKind, view->visible_epoch,
                              [state = view->state.get(), at = view->visible_epoch] {
                                  return fmt::format("snapshot of {} at epoch {}", state->name(), at);
                              });
}

}  // namespace rerazuder::core
