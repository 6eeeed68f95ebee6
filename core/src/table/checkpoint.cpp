#include "core/src/table/checkpoint.h"

#include <string_view>
#include <utility>
#include <vector>


#include "core/src/fault_point_error.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/table/flush.h"
#include "core/src/table/row_location.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_log_checkpoint.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {
void forget_run_lookup(TableEngine& table);
// ensure_indexes_loaded with the scope polled around the rebuild, and the
// publication through the fault points every checkpoint publication passes.
Result<void> load_indexes(TableEngine& table, const TableIndexMaintenance& maintenance,
                          const CancellationScope* scope) {
    if (table.mutable_changes(table_internal).indexes_ready) return {};
    if (auto live = check_cancellation(scope); !live) return live;
    if (auto rebuilt = maintenance.rebuild_table_indexes(table); !rebuilt) return rebuilt;
    if (auto built = build_run_range_indexes(table, scope); !built) return built;
    if (auto live = check_cancellation(scope); !live) return live;
    table.mutable_changes(table_internal).indexes_ready = true;
    publish_global_index(table, maintenance);
    return {};
}

// The steps whose failure fails the checkpoint, in publication order.
Result<void> flush_and_publish(TableEngine& table, uint64_t epoch) {
    if (auto flushed = flush_mutable_run(table, epoch); !flushed) return flushed;
    if (auto logged = checkpoint_table_log(table, epoch); !logged) return logged;
    if (auto reached = consult_fault_point("table.checkpoint.manifest"); !reached) return reached;
    if (auto manifest = write_table_manifest(table, epoch); !manifest) return manifest;
    return build_run_range_indexes(table);
}

// The envelope of each row's versions in one run, from a private open that
// is closed again, so the build keeps no run's columns in memory.
Result<RowVersionEnvelopes> run_envelopes(const TableEngine& table, RunId run_id) {
    auto run = open_table_run(table, run_id);
    if (!run) return fail(std::move(run.error()));
    auto summaries = row_id_summary(*run);
    if (!summaries) return fail(std::move(summaries.error()));
    RowVersionEnvelopes envelopes;
    for (const auto& [row_id, s] : *summaries) {
        envelopes.emplace_hint(envelopes.end(), row_id,
                               VersionEnvelope{s.min_epoch, s.max_epoch, s.min_hlc, s.max_hlc, s.any_without_hlc});
    }
    return envelopes;
}

Result<RunLookupDirectory> build_run_lookup(const TableEngine& table, uint64_t fingerprint) {
    if (auto reached = consult_fault_point("manifest.publication"); !reached) return fail(std::move(reached.error()));
    std::vector<RunId> runs;
    runs.reserve(table.files().run_refs.size());
    for (const RunRef& ref : table.files().run_refs) runs.push_back(ref.run_id);
    auto directory = RunLookupDirectory::build_from_runs(
        runs, [&](RunId run_id) { return run_envelopes(table, run_id); });
    if (!directory) return directory;
    directory->set_fingerprint(fingerprint);
    if (auto written = directory->checkpoint(runs_directory_path(table), kRunLookupShardBudget); !written) {
        return fail(Error::io(std::move(written.error())));
    }
    return directory;
}

}  // namespace

void publish_global_index(TableEngine& table, const TableIndexMaintenance& maintenance) {
    if (!table.mutable_changes(table_internal).indexes_ready) return;
    if (!consult_fault_point("index.publish.before")) return;
    maintenance.publish_global_index(table);
}

void publish_table_indexes(TableEngine& table, const TableIndexMaintenance& maintenance,
                           std::string_view fault_point) {
    publish_global_index(table, maintenance);
    if (!consult_fault_point(fault_point)) {
        forget_run_lookup(table);
        return;
    }
    // A failed publication forgets the directory itself.
    if (!publish_run_lookup(table)) return;
}

namespace {

// Drops the table's run-lookup directory and counts a directory fallback.
void forget_run_lookup(TableEngine& table) {
    // Whatever shards are on disk, none is trusted: lookups probe the runs.
    table.mutable_files(table_internal).run_lookup = {nullptr, table_run_set_fingerprint(table), false};
    table.mutable_services(table_internal).row_lookup_counters->add_directory_fallback();
}

}  // namespace

Result<void> publish_run_lookup(TableEngine& table) {
    const uint64_t fingerprint = table_run_set_fingerprint(table);
    auto directory = build_run_lookup(table, fingerprint);
    if (!directory) {
        forget_run_lookup(table);
        return fail(std::move(directory.error()));
    }
    table.mutable_files(table_internal).run_lookup = {std::make_shared<const RunLookupDirectory>(std::move(*directory)), fingerprint, true};
    return {};
}

Result<uint64_t> checkpoint_table_scoped(TableEngine& table, const TableIndexMaintenance& maintenance,
                                         const CancellationScope* scope, CheckpointFlush flush) {
    if (auto loaded = load_indexes(table, maintenance, scope); !loaded) return fail(std::move(loaded.error()));
    const bool pending_writes = !table.mutable_staging(table_internal).staged.empty();
    auto epoch = commit_staged_writes_if_any(table);
    if (!epoch) return fail(std::move(epoch.error()));
    drain_memtable_to_mutable_run(table);
    const bool due = flush == CheckpointFlush::AtThreshold
                         ? table.mutable_memory(table_internal).mutable_run.total_bytes >= table.mutable_memory(table_internal).flush_threshold_bytes
                         : !mutable_run_is_empty(table.mutable_memory(table_internal).mutable_run) || table.mutable_files(table_internal).flushed_epoch < *epoch;
    if (due) {
        if (auto published = flush_and_publish(table, *epoch); !published) {
            if (pending_writes) return fail(Error::durable_commit(*epoch, published.error().message()));
            return fail(std::move(published.error()));
        }
        publish_table_indexes(table, maintenance, "index.publish.after");
    }
    // Readers of this state find the new run open; a run that cannot be
    // opened now is opened, and reported, by the read that needs it.
    refresh_open_runs(table);
    return *epoch;
}

Result<uint64_t> checkpoint_table(TableEngine& table, const TableIndexMaintenance& maintenance) {
    return checkpoint_table_scoped(table, maintenance, nullptr);
}

}  // namespace rerazuder::core
