#include "core/src/maintenance/storage_reclamation.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/src/access/authorization.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/database/flush_state.h"
#include "core/src/database/table_compaction.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/write_admission.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/memtable/tree_cursor.h"
#include "core/src/table/compaction.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

enum class RemovalKind : std::uint8_t { Tree, File };

// A path relative to the root.
struct Removal {
    RemovalKind kind = RemovalKind::Tree;
    std::string path;
};

// A mounted table with retired runs to delete, and the runs open snapshot
// cursors held when it was examined.
struct TableWork {
    TableHandle handle;
    std::set<RunId> held_runs;
};

struct ReclamationPlan {
    std::vector<Removal> removals;
    std::vector<TableWork> tables;
    bool trim_log = false;

    bool empty() const { return removals.empty() && tables.empty() && !trim_log; }
};

Result<void> poll(const CancellationScope* scope, std::size_t position) {
    if (position % kCancellationCadence != 0) return {};
    return check_cancellation(scope);
}

std::string table_path(std::uint64_t table_id) { return "tables/" + std::to_string(table_id); }

Result<std::vector<std::string>> entry_names(const DurableDir& dir) {
    auto names = platform::fs::read_directory_names(dir.handle.get());
    if (!names) return fail(Error::io(std::move(names.error())));
    std::sort(names->begin(), names->end());
    return std::move(*names);
}

class Planner {
public:
    Planner(const DatabaseCore& core, const ReclamationRequest& request, const Catalog& catalog,
            std::uint64_t horizon)
        : core_(core), request_(request), catalog_(catalog), horizon_(horizon) {}

    Result<ReclamationPlan> run() {
        if (auto found = dropped_tables(); !found) return fail(std::move(found.error()));
        if (auto found = stale_staging(); !found) return fail(std::move(found.error()));
        if (auto found = orphan_external_state(); !found) return fail(std::move(found.error()));
        if (auto found = retired_runs(); !found) return fail(std::move(found.error()));
        auto due = log_trim_due(core_, request_.wal_segments_to_keep);
        if (!due) return fail(std::move(due.error()));
        plan_.trim_log = *due;
        return std::move(plan_);
    }

private:
    Result<void> dropped_tables() {
        for (std::size_t i = 0; i < catalog_.tables.size(); ++i) {
            if (auto live = poll(request_.scope, i); !live) return live;
            const CatalogEntry& entry = catalog_.tables[i];
            const auto* dropped = std::get_if<DroppedTable>(&entry.state);
            if (dropped == nullptr || dropped->at_epoch > horizon_) continue;
            auto dir = open_durable_dir_if_present(core_.root(), table_path(entry.table_id));
            if (!dir) return fail(std::move(dir.error()));
            if (*dir) plan_.removals.push_back({RemovalKind::Tree, table_path(entry.table_id)});
        }
        return {};
    }

    // A staging directory stays while its transaction stages runs; names
    // that are no transaction id go.
    bool staging_stays(const std::string& name) const {
        auto txn_id = platform::parse_decimal_u64(name);
        return txn_id && core_.run_writers()->is_registered(*txn_id);
    }

    Result<void> stale_staging() {
        for (std::size_t i = 0; i < catalog_.tables.size(); ++i) {
            if (auto live = poll(request_.scope, i); !live) return live;
            const CatalogEntry& entry = catalog_.tables[i];
            if (!entry.is_live()) continue;
            const std::string staging_path = table_path(entry.table_id) + "/_txn";
            auto dir = open_durable_dir_if_present(core_.root(), staging_path);
            if (!dir) return fail(std::move(dir.error()));
            if (!*dir) continue;
            auto names = entry_names(**dir);
            if (!names) return fail(std::move(names.error()));
            for (std::size_t n = 0; n < names->size(); ++n) {
                if (auto live = poll(request_.scope, n); !live) return live;
                const std::string& name = (*names)[n];
                if (!is_valid_utf8_name(name)) continue;
                if (!staging_stays(name)) plan_.removals.push_back({RemovalKind::Tree, staging_path + "/" + name});
            }
        }
        return {};
    }

    Result<void> orphan_external_state() {
        const std::set<std::string, std::less<>> owners = external_table_names(catalog_);
        auto dir = open_durable_dir_if_present(core_.root(), std::string(kExternalStateDir));
        if (!dir) return fail(std::move(dir.error()));
        if (!*dir) return {};
        auto names = entry_names(**dir);
        if (!names) return fail(std::move(names.error()));
        for (std::size_t n = 0; n < names->size(); ++n) {
            if (auto live = poll(request_.scope, n); !live) return live;
            const std::string& name = (*names)[n];
            if (!is_valid_utf8_name(name) || owners.contains(name)) continue;
            auto status = platform::fs::status_at((*dir)->handle.get(), name);
            if (!status) return fail(Error::io(std::move(status.error())));
            const RemovalKind kind =
                status->kind == platform::fs::FileKind::Directory ? RemovalKind::Tree : RemovalKind::File;
            plan_.removals.push_back({kind, std::string(kExternalStateDir) + "/" + name});
        }
        return {};
    }

    Result<void> retired_runs() {
        const std::vector<std::uint64_t> ids = core_.mounted_tables().table_ids();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (auto live = poll(request_.scope, i); !live) return live;
            const std::optional<TableHandle> handle = core_.mounted_tables().find(ids[i]);
            if (!handle) continue;
            std::vector<RetiredRun> retired;
            {
                TableLockGuard guard = lock_table(*handle);
                // A run the next open may look for stays until a flush.
                for (const RetiredRun& run : guard.table().files().retired_runs) {
                    if (!log_may_name_run(guard.table(), run)) retired.push_back(run);
                }
            }
            // The holds are a leaf lock, read with the table released: a
            // cursor opened later reads live runs only.
            TableWork work{*handle, {}};
            bool reclaimable = false;
            for (const RetiredRun& run : retired) {
                if (core_.reader_run_holds()->holders_of({ids[i], run.run_id}) > 0) {
                    work.held_runs.insert(run.run_id);
                } else if (run.retire_epoch <= horizon_) {
                    reclaimable = true;
                }
            }
            if (reclaimable) plan_.tables.push_back(std::move(work));
        }
        return {};
    }

    const DatabaseCore& core_;
    const ReclamationRequest& request_;
    const Catalog& catalog_;
    const std::uint64_t horizon_;
    ReclamationPlan plan_;
};

Result<std::uint64_t> carry_out(const DatabaseCore& core, const ReclamationPlan& plan,
                                std::uint64_t segments_to_keep) {
    std::uint64_t reclaimed = 0;
    for (const Removal& removal : plan.removals) {
        auto removed = removal.kind == RemovalKind::Tree ? remove_durable_tree(core.root(), removal.path)
                                                         : remove_durable_file(core.root(), removal.path);
        if (!removed) return fail(Error::io(std::move(removed.error())));
        ++reclaimed;
    }
    for (const TableWork& work : plan.tables) {
        auto removed = remove_mounted_retired_runs(core, work.handle, work.held_runs);
        if (!removed) return fail(std::move(removed.error()));
        reclaimed += *removed;
    }
    if (plan.trim_log) {
        auto trimmed = trim_covered_log(core, segments_to_keep);
        if (!trimmed) return fail(std::move(trimmed.error()));
        reclaimed += *trimmed;
    }
    return reclaimed;
}

}  // namespace

Result<ReclamationOutcome> reclaim_storage(const Database& database, ReclamationRequest request) {
    DatabaseCore& core = database.core();
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    auto in_flight = admit_write(core);
    if (!in_flight) return fail(std::move(in_flight.error()));
    std::lock_guard catalog_changes(core.metadata_mutex());
    if (auto allowed = authorize(database, Permission::ddl()); !allowed) return fail(std::move(allowed.error()));
    if (auto live = check_cancellation(request.scope); !live) return fail(std::move(live.error()));

    const std::uint64_t current = core.data_version();
    const std::uint64_t horizon = core.epoch_pins()->oldest_pinned().value_or(current);
    const Catalog catalog = core.catalog().snapshot();
    auto plan = Planner(core, request, catalog, horizon).run();
    if (!plan) return fail(std::move(plan.error()));
    if (plan->empty()) return ReclamationOutcome{};

    if (auto live = check_cancellation(request.scope); !live) return fail(std::move(live.error()));
    if (BackupPublicationCallback consent = std::exchange(request.consent, nullptr); consent && !consent()) {
        return fail(Error::cancelled());
    }
    auto reclaimed = carry_out(core, *plan, request.wal_segments_to_keep);
    if (!reclaimed) return fail(std::move(reclaimed.error()));
    return ReclamationOutcome{*reclaimed, current};
}

Result<std::uint64_t> reclaim_retired_storage(const Database& database) {
    auto outcome = reclaim_storage(database, ReclamationRequest{});
    if (!outcome) return fail(std::move(outcome.error()));
    return outcome->reclaimed;
}

Result<GarbageCollectionOutcome> collect_garbage(const Database& database, const CancellationScope& scope,
                                                 BackupPublicationCallback callback) {
    if (!callback) return fail(Error::other("backup publication callback already consumed"));
    ReclamationRequest request;
    request.scope = &scope;
    request.consent = std::move(callback);
    // The log is asked whether it holds too many closed segments only once
    // no table keeps rows in memory alone; until then it keeps them all.
    const MountedTables& mounted = database.core().mounted_tables();
    if (!all_tables_flushed(mounted.collect(mounted.table_ids()))) {
        request.wal_segments_to_keep = std::numeric_limits<std::uint64_t>::max();
    }
    auto outcome = reclaim_storage(database, std::move(request));
    if (!outcome) return fail(std::move(outcome.error()));
    return GarbageCollectionOutcome{outcome->reclaimed, outcome->receipt_epoch};
}

}  // namespace rerazuder::core
