#include "core/src/table/compaction.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/fault_point_error.h"
#include "core/src/memtable/visibility.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/run_records.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_run_keys.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/visible_scan.h"
#include "core/src/table/table_internals.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// Whether a compaction at `epoch` merges the run: every commit it holds is
// published. The run of a commit applied but not yet published stays live as
// it is; merged, its rows would stand above the epoch the output is created
// at, and no reader may see them before the commit's publication anyway.
bool merges(const RunRef& ref, uint64_t epoch) { return ref.epoch_created <= epoch; }

// Every version of every run merged at `epoch`, in run order and then stored
// order, read from private opens that are closed again.
Result<std::vector<RowVersion>> gather_run_versions(const TableEngine& table, uint64_t epoch,
                                                    const CancellationScope* scope) {
    std::vector<RowVersion> versions;
    uint64_t item = 0;
    for (const RunRef& ref : table.files().run_refs) {
        if (!merges(ref, epoch)) continue;
        if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
        auto run = open_table_run(table, ref.run_id);
        if (!run) return fail(std::move(run.error()));
        auto reader = RunRowReader::over(*run);
        if (!reader) return fail(std::move(reader.error()));
        const uint64_t rows = run->header().row_count;
        versions.reserve(versions.size() + rows);
        for (uint64_t position = 0; position < rows; ++position) {
            if (auto live = cancellation_status(scope, item++); !live) return fail(std::move(live.error()));
            versions.push_back(reader->row(position));
        }
    }
    return versions;
}

// The versions the new run holds, sorted by (row id, epoch); of equal keys
// the stored order stays, so the later one still wins.
Result<std::vector<RowVersion>> merge_versions(std::vector<RowVersion> versions, std::optional<uint64_t> floor,
                                               const CancellationScope* scope) {
    std::stable_sort(versions.begin(), versions.end(),
                     [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); });
    std::vector<RowVersion> kept;
    uint64_t row = 0;
    for (std::size_t begin = 0; begin < versions.size();) {
        if (auto live = cancellation_status(scope, row++); !live) return fail(std::move(live.error()));
        std::size_t end = begin + 1;
        while (end < versions.size() && versions[end].row_id() == versions[begin].row_id()) ++end;
        for (RowVersion& version :
             retain_versions(std::span<const RowVersion>(versions).subspan(begin, end - begin), floor)) {
            kept.push_back(std::move(version));
        }
        begin = end;
    }
    return kept;
}

// Writes the new level-1 run; none when nothing survived.
Result<std::optional<RunRef>> write_compacted_run(TableEngine& table, std::vector<RowVersion> kept,
                                                  bool one_version_per_row, uint64_t epoch) {
    if (kept.empty()) return std::optional<RunRef>();
    auto run_id = allocate_run_id(table);
    if (!run_id) return fail(std::move(run_id.error()));
    std::vector<Row> rows;
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    rows.reserve(kept.size());
    hlcs.reserve(kept.size());
    for (RowVersion& version : kept) {
        rows.push_back(std::move(version.row));
        hlcs.push_back(version.commit_ts);
    }
    if (auto reached = consult_fault_point("compaction.run_write"); !reached) return fail(std::move(reached.error()));
    const TableRunKeys keys = table_run_keys(table);
    RunWriteOptions options;
    seal_run_with(options, keys);
    options.run_id = *run_id;
    options.schema = run_schema_of(table.schema());
    options.epoch_created = epoch;
    options.unique_row_ids = one_version_per_row;
    options.level = 1;
    options.rows_per_page = kTableRunRowsPerPage;
    options.page_framing = PageFraming::PointReadFrames;
    auto header = write_table_run(table, RunId{*run_id}, options, rows, hlcs);
    if (!header) return fail(std::move(header.error()));
    table.mutable_files(table_internal).run_row_id_ranges.insert_or_assign(RunId{*run_id}, std::pair(header->min_row_id, header->max_row_id));
    return std::optional<RunRef>(RunRef{*run_id, 1, header->epoch_created, header->row_count});
}

// The new run set in memory: the merged runs move to the retired list, the
// output comes first and the runs left out follow it in their order (they
// hold only newer versions).
void replace_runs(TableEngine& table, std::optional<RunRef> compacted, uint64_t epoch) {
    std::vector<RunRef> live;
    if (compacted) live.push_back(*compacted);
    for (const RunRef& old : table.mutable_files(table_internal).run_refs) {
        if (!merges(old, epoch)) {
            live.push_back(old);
            continue;
        }
        table.mutable_files(table_internal).retired_runs.push_back(RetiredRun{old.run_id, epoch});
        table.mutable_files(table_internal).run_row_id_ranges.erase(old.run_id);
    }
    table.mutable_files(table_internal).run_refs = std::move(live);
}

// compact_table_runs, asking `gate` (when given) once the merged run is
// written and before the run set changes; the epoch the run set was replaced
// at, none when there was nothing to merge.
Result<std::optional<uint64_t>> compact_runs(TableEngine& table, const TableIndexMaintenance& maintenance,
                                             std::optional<uint64_t> retention_floor, const CancellationScope* scope,
                                             PublicationGate* gate) {
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    const uint64_t epoch = table.mutable_staging(table_internal).epoch_state->visible_epoch();
    if (std::count_if(table.mutable_files(table_internal).run_refs.begin(), table.mutable_files(table_internal).run_refs.end(),
                      [&](const RunRef& ref) { return merges(ref, epoch); }) < 2) {
        return std::optional<uint64_t>{};
    }

    auto versions = gather_run_versions(table, epoch, scope);
    if (!versions) return fail(std::move(versions.error()));
    auto kept = merge_versions(std::move(*versions), retention_floor, scope);
    if (!kept) return fail(std::move(kept.error()));
    auto compacted = write_compacted_run(table, std::move(*kept), !retention_floor.has_value(), epoch);
    if (!compacted) return fail(std::move(compacted.error()));
    if (auto live = check_cancellation(scope); !live) {
        if (*compacted) (void)remove_run_file(table, (*compacted)->run_id);
        return fail(std::move(live.error()));
    }
    // The last say before the table changes: a refusal leaves it as it was.
    if (gate != nullptr && !gate->allow_publication()) {
        if (*compacted) (void)remove_run_file(table, (*compacted)->run_id);
        return fail(Error::cancelled());
    }

    // Past this point the table's run set has changed.
    replace_runs(table, *compacted, epoch);
    // A state of its own: copies still reading the old runs keep theirs open.
    refresh_open_runs(table);
    auto manifest = consult_fault_point("compaction.manifest");
    if (manifest) manifest = write_table_manifest(table, epoch);
    if (!manifest) {
        Error failure = Error::commit_outcome_unknown(
            epoch, fmt::format("compaction manifest publication failed: {}", manifest.error().message()));
        poison_table(table, epoch, failure);
        return fail(std::move(failure));
    }
    if (table.mutable_services(table_internal).result_cache) table.mutable_services(table_internal).result_cache->invalidate_all();

    table.mutable_changes(table_internal).indexes_ready = false;
    auto indexed = maintenance.rebuild_table_indexes(table);
    if (indexed) indexed = build_run_range_indexes(table);
    if (!indexed) {
        return fail(Error::durable_commit(
            epoch, fmt::format("compaction committed but index rebuild failed: {}", indexed.error().message())));
    }
    table.mutable_changes(table_internal).indexes_ready = true;
    publish_table_indexes(table, maintenance, "compaction.replacement_publication");
    return std::optional<uint64_t>{epoch};
}

}  // namespace

Result<void> compact_table_runs(TableEngine& table, const TableIndexMaintenance& maintenance,
                                std::optional<uint64_t> retention_floor, const CancellationScope* scope) {
    auto compacted = compact_runs(table, maintenance, retention_floor, scope, nullptr);
    if (!compacted) return fail(std::move(compacted.error()));
    return {};
}

Result<MaintenanceOutcome> compact_table_with_gate(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                   std::optional<uint64_t> retention_floor,
                                                   const CancellationScope& scope, PublicationGate& gate) {
    auto compacted = compact_runs(table, maintenance, retention_floor, &scope, &gate);
    if (!compacted) return fail(std::move(compacted.error()));
    return MaintenanceOutcome{compacted->has_value(), *compacted};
}

std::vector<RowVersion> retain_versions(std::span<const RowVersion> versions, std::optional<uint64_t> floor) {
    const uint64_t at_floor = floor.value_or(std::numeric_limits<uint64_t>::max());
    // The floor is judged by epoch: commit timestamps follow epoch order.
    const SnapshotStamp floor_point{types::HlcTimestamp{}, at_floor};
    const RowVersion* seen_at_floor = nullptr;
    std::vector<RowVersion> kept;
    for (const RowVersion& version : versions) {
        if (version.epoch() <= at_floor) keep_newest_visible(floor_point, seen_at_floor, version);
    }
    if (seen_at_floor != nullptr && !seen_at_floor->row.deleted) kept.push_back(*seen_at_floor);
    for (const RowVersion& version : versions) {
        if (version.epoch() > at_floor) kept.push_back(version);
    }
    return kept;
}

namespace {

bool is_live(const TableEngine& table, RunId run_id) {
    return std::any_of(table.files().run_refs.begin(), table.files().run_refs.end(),
                       [&](const RunRef& ref) { return ref.run_id == run_id; });
}

}  // namespace

bool log_may_name_run(const TableEngine& table, const RetiredRun& retired) {
    if (retired.retire_epoch <= table.files().flushed_epoch) return false;
    auto runs_dir = table_runs_directory(table);
    if (!runs_dir) return true;
    auto file = open_durable_file_for_read(*runs_dir, run_file_name(retired.run_id));
    if (!file) return file.error().kind() != platform::IoErrorKind::NotFound;
    // Only a spilled run is written before its commit epoch is known.
    std::array<uint8_t, kRunHeaderRegion> bytes{};
    auto read = platform::fs::read_at_most_at(file->get(), 0, bytes);
    if (!read) return true;
    auto header = decode_run_header(std::span<const uint8_t>(bytes.data(), *read));
    return !header || (header->flags & kRunFlagDeferredEpoch) != 0;
}

Result<void> remove_run_file(const TableEngine& table, RunId run_id) {
    auto runs_dir = table_runs_directory(table);
    if (!runs_dir) return fail(Error::io(std::move(runs_dir.error())));
    if (auto removed = remove_durable_file(*runs_dir, run_file_name(run_id)); !removed) {
        return fail(Error::io(std::move(removed.error())));
    }
    return {};
}

Result<uint64_t> remove_retired_runs(TableEngine& table, uint64_t oldest_pinned_epoch,
                                     const std::set<RunId>& pinned_run_ids) {
    if (table.mutable_files(table_internal).retired_runs.empty()) return uint64_t{0};
    std::vector<RetiredRun> staying;
    uint64_t removed = 0;
    for (const RetiredRun& retired : table.mutable_files(table_internal).retired_runs) {
        const bool needed = retired.retire_epoch > oldest_pinned_epoch || pinned_run_ids.contains(retired.run_id) ||
                            is_live(table, retired.run_id) || log_may_name_run(table, retired);
        if (needed || !remove_run_file(table, retired.run_id)) {
            staying.push_back(retired);
            continue;
        }
        ++removed;
    }
    table.mutable_files(table_internal).retired_runs = std::move(staying);
    if (removed == 0) return uint64_t{0};
    if (auto written = write_table_manifest(table, table.mutable_staging(table_internal).epoch_state->visible_epoch()); !written) {
        return fail(std::move(written.error()));
    }
    return removed;
}

}  // namespace rerazuder::core
