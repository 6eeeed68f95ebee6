#include "core/src/table/checkpoint.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/columnar/page_codec.h"
#include "core/src/durable_file/directories.h"
#include "core/src/fault_point_error.h"
#include "core/src/index/table_indexes.h"
#include "core/src/saturating.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/run_row_source.h"
#include "core/src/table/emptied_layers.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/segment_writer.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

namespace {

// Writes the flush record (transaction id 0) to the table's sink: under the
// log's lock for a shared sink; written, flushed and forced to disk for the
// table's own log. Then records `epoch` as flushed and, for the table's own
// log, starts the next segment "seg-{:06}.wal" in `_wal`, continuing the
// sequence. A detached sink fails with ReadOnlyReplica; a full segment
// namespace with Full "WAL segment namespace exhausted". A failed roll-over
// keeps the old writer.
Result<void> checkpoint_table_log(TableEngine& table, uint64_t epoch);

void forget_run_lookup(TableEngine& table);
// ensure_indexes_loaded with the scope polled around the rebuild, and the
// publication through the fault points every checkpoint publication passes.
Result<void> load_indexes(TableEngine& table, const TableIndexMaintenance& maintenance,
                          const CancellationScope* scope, const std::optional<IndexesReadyBeforeCommit>& ready_before) {
    if (table.mutable_changes(table_internal).indexes_ready) return {};
    if (auto live = check_cancellation(scope); !live) return live;
    // The primary-key index is whole already: only the run-range indexes
    // and the global index follow.
    const bool keys_whole = ready_before && indexes_lack_only_own_commit(table, *ready_before);
    if (!keys_whole) {
        if (auto rebuilt = maintenance.rebuild_table_indexes(table); !rebuilt) return rebuilt;
    }
    if (auto built = build_run_range_indexes(table, scope); !built) return built;
    if (auto live = check_cancellation(scope); !live) return live;
    table.mutable_changes(table_internal).indexes_ready = true;
    publish_global_index(table, maintenance);
    return {};
}

// A run a flush just wrote, with its rows' envelopes as the run holds them.
struct FlushedRun {
    RunId run_id{};
    RowVersionEnvelopes envelopes;
};

// What a new directory can start from: the one published for the first
// `described` runs of the set, when there is one (the runs after them were
// installed by commits or flushed since), and the run this checkpoint
// flushed.
struct RunLookupGrowth {
    std::shared_ptr<const RunLookupDirectory> base;
    std::size_t described = 0;
    std::optional<FlushedRun> flushed;
};

// A row id's envelope in the run lookup, from what its run holds of it.
VersionEnvelope envelope_of(const RowIdSummary& s) {
    return VersionEnvelope{s.min_epoch, s.max_epoch, s.min_hlc, s.max_hlc, s.any_without_hlc};
}

// The envelope of each row id over `versions` (in row id, epoch order), by
// the rule row_id_summary reads it back from the run they are written to.
RowVersionEnvelopes envelopes_of(std::span<const RowVersion* const> versions) {
    RowVersionEnvelopes envelopes;
    std::optional<std::pair<uint64_t, RowIdSummary>> current;
    const auto close_current = [&] {
        if (current) envelopes.emplace_hint(envelopes.end(), current->first, envelope_of(current->second));
    };
    for (const RowVersion* version : versions) {
        const uint64_t row_id = version->row_id();
        if (current && current->first == row_id) {
            current->second.widen(version->epoch(), version->commit_ts);
            continue;
        }
        close_current();
        current.emplace(row_id, RowIdSummary::of(version->epoch(), version->commit_ts));
    }
    close_current();
    return envelopes;
}

// Hands `visit` each version of the memtable: its frozen trees oldest
// first, then its active tree, the order a drain takes them in.
template <class Visit>
void for_each_memtable_version(const Memtable& memtable, Visit&& visit) {
    for (const auto& frozen : *memtable.frozen) {
        const FrozenLayer& layer = frozen->layer();
        for (std::size_t i = 0; i < layer.size(); ++i) visit(layer.version(i));
    }
    tree_for_each_version(memtable.active.root, visit);
}

// Whether `reached` holds for a version of the tree below `node`, offered
// in the tree's stored order until it does.
template <class Reached>
bool tree_version_reaches(const TreeNode& node, Reached& reached) {
    if (node.is_leaf()) return std::ranges::any_of(node.entries, reached);
    for (const TreeNode& child : node.children) {
        if (tree_version_reaches(child, reached)) return true;
    }
    return std::ranges::any_of(node.buffer, reached);
}

// Whether the mutable run would be charged the flush threshold with the
// memtable drained into it; the versions are measured, in drain order, only
// until it would (a large load's first few megabytes decide it).
bool drained_bytes_reach_threshold(const TableEngine::Memory& memory) {
    uint64_t bytes = memory.mutable_run.total_bytes;
    if (bytes >= memory.flush_threshold_bytes) return true;
    auto reached = [&](const RowVersion& version) {
        bytes = saturating_add_u64(bytes, estimated_version_bytes(version));
        return bytes >= memory.flush_threshold_bytes;
    };
    for (const auto& frozen : *memory.memtable.frozen) {
        const FrozenLayer& layer = frozen->layer();
        for (std::size_t i = 0; i < layer.size(); ++i) {
            if (reached(layer.version(i))) return true;
        }
    }
    return tree_version_reaches(memory.memtable.active.root, reached);
}

bool memory_layers_empty(const TableEngine::Memory& memory) {
    return mutable_run_is_empty(memory.mutable_run) && memtable_len(memory.memtable) == 0;
}

// Which in-memory layers a flush writes.
enum class FlushedLayers : uint8_t {
    MutableRun,
    // The memtable's versions too, as though drained into the mutable run
    // first: they are written where they lie, not copied there (shared with
    // the published state, a drain copies every version of a large load).
    MutableRunAndMemtable,
};

// flush_mutable_run of `layers`, noting the written run in `flushed` (run id
// and envelopes) when one is written. The layers are emptied only once the
// run is in place, their versions handed to `emptied` to be freed.
Result<void> write_memory_run(TableEngine& table, uint64_t epoch_created, FlushedLayers layers,
                              std::optional<FlushedRun>& flushed, EmptiedLayers& emptied);

// The steps whose failure fails the checkpoint, in publication order.
Result<void> flush_and_publish(TableEngine& table, uint64_t epoch, std::optional<FlushedRun>& flushed,
                               EmptiedLayers& emptied) {
    if (auto written = write_memory_run(table, epoch, FlushedLayers::MutableRunAndMemtable, flushed, emptied);
        !written) {
        return written;
    }
    if (auto logged = checkpoint_table_log(table, epoch); !logged) return logged;
    if (auto reached = consult_fault_point("table.checkpoint.manifest"); !reached) return reached;
    if (auto manifest = write_table_manifest(table, epoch); !manifest) return manifest;
    return build_run_range_indexes(table);
}

// Appends the row ids of page `page` of the run's row-id column to `ids`.
// The page is read as every run read reads it but decoded here into plain
// integers, not into a value a row, and kept by no cache. False when the
// page is not read or decoded whole, or holds a null id or one not above
// the id before it.
bool append_page_row_ids(const SortedRun& run, uint64_t page, uint64_t rows, std::vector<uint64_t>& ids) {
    auto bytes = PageCache::read_page_bytes(run, kRowIdColumn, page);
    if (!bytes) return false;
    auto column = decode_page_native(run.column_type(kRowIdColumn), *bytes, rows);
    if (!column) return false;
    const auto* page_ids = std::get_if<NativeInt64>(&column->storage());
    if (page_ids == nullptr || page_ids->data.size() != rows) return false;
    for (std::size_t i = 0; i < page_ids->data.size(); ++i) {
        const auto id = static_cast<uint64_t>(page_ids->data[i]);
        if (!validity_bit(page_ids->validity, i) || (!ids.empty() && id <= ids.back())) return false;
        ids.push_back(id);
    }
    return true;
}

// The row ids, ascending, of a run whose every version carries the epoch
// its reference assigns and no commit time (a large commit's run): its rows
// share that epoch's one envelope, so only the row ids are read, not each
// version's epoch and summary, and a page at a time. None when the run's
// pages hold another count of row ids than its header declares, or a page
// is not read whole, or the ids do not ascend: row_id_summary then reads
// the run and judges it, with the refusal a read of its values gives.
std::optional<std::vector<uint64_t>> assigned_epoch_row_ids(const SortedRun& run) {
    const ColumnPageHeader* entry = run.column(kRowIdColumn);
    if (entry == nullptr) return std::nullopt;
    uint64_t rows = 0;
    for (const PageStat& page : entry->pages) rows = saturating_add_u64(rows, page.row_count);
    if (rows != run.header().row_count) return std::nullopt;
    // Grown page by page: the count is the run's own word, not yet read.
    std::vector<uint64_t> ids;
    for (std::size_t p = 0; p < entry->pages.size(); ++p) {
        if (!append_page_row_ids(run, p, entry->pages[p].row_count, ids)) return std::nullopt;
    }
    return ids;
}

// A run's rows as the directory takes them: each row's envelope, or, for a
// large commit's run, its row ids with the one envelope they share.
struct RunRows {
    std::optional<RowVersionEnvelopes> envelopes;
    std::vector<uint64_t> ids;
    VersionEnvelope shared;
};

// The rows of one run, from a private open that is closed again, so the
// build keeps no run's columns in memory.
Result<RunRows> read_run_rows(const TableEngine& table, RunId run_id) {
    auto run = open_table_run(table, run_id);
    if (!run) return fail(std::move(run.error()));
    if (const std::optional<uint64_t> epoch = run->assigned_epoch(); epoch && !run->column(kCommitHlcColumn)) {
        if (auto ids = assigned_epoch_row_ids(*run)) {
            return RunRows{std::nullopt, std::move(*ids), envelope_of(RowIdSummary::of(*epoch, std::nullopt))};
        }
    }
    auto summaries = row_id_summary(*run);
    if (!summaries) return fail(std::move(summaries.error()));
    RowVersionEnvelopes envelopes;
    for (const auto& [row_id, s] : *summaries) envelopes.emplace_hint(envelopes.end(), row_id, envelope_of(s));
    return RunRows{std::move(envelopes), {}, {}};
}

// Each row's locator in `run_id` inserted into `directory` in row-id order,
// as the directory's own build adds a run's envelopes, the overflow not
// forced into the flat part. An invalid envelope fails with the refusal the
// directory gives it; the directory is then not to be used.
Result<void> insert_run_locators(RunLookupDirectory& directory, RunId run_id, const RunRows& rows) {
    const auto locator_of = [&](const VersionEnvelope& envelope) {
        RunLocator locator;
        static_cast<VersionEnvelope&>(locator) = envelope;
        locator.run_id = run_id;
        return locator;
    };
    const auto refusal = [&](uint64_t row_id, const VersionEnvelope& envelope) {
        return RunLookupDirectory().add_run(run_id, RowVersionEnvelopes{{row_id, envelope}});
    };
    if (rows.envelopes) {
        for (const RowVersionEnvelopes::Stretch& stretch : *rows.envelopes) {
            if (check_version_envelope(stretch.envelope)) return refusal(stretch.first, stretch.envelope);
            directory.insert_locator_rows(stretch.first, stretch.rows, locator_of(stretch.envelope));
        }
        return {};
    }
    if (rows.ids.empty()) return {};
    if (check_version_envelope(rows.shared)) return refusal(rows.ids.front(), rows.shared);
    const RunLocator locator = locator_of(rows.shared);
    for (std::size_t i = 0; i < rows.ids.size();) {
        std::size_t end = i + 1;
        while (end < rows.ids.size() && rows.ids[end] == rows.ids[end - 1] + 1) ++end;
        directory.insert_locator_rows(rows.ids[i], end - i, locator);
        i = end;
    }
    return {};
}

// Folds the directory's overflow into its flat part, as a build does once
// its last run is in and a grown directory after each run it adds: an
// add_run of no rows does only that.
Result<void> merge_inserted(RunLookupDirectory& directory) { return directory.add_run(RunId{0}, {}); }

// The directory of every run: the published base with the runs after those
// it describes added in order, or, without a base, each run read back. Only
// a run no published directory describes is read, except a flushed run,
// whose envelopes came from the rows written. So a checkpoint reads the rows
// installed or flushed since the last one, never the rows already described.
Result<RunLookupDirectory> directory_of_runs(const TableEngine& table, RunLookupGrowth& growth) {
    std::vector<RunId> runs;
    runs.reserve(table.files().run_refs.size());
    for (const RunRef& ref : table.files().run_refs) runs.push_back(ref.run_id);
    const bool grows = growth.base && growth.described <= runs.size();
    RunLookupDirectory directory = grows ? *growth.base : RunLookupDirectory();
    for (std::size_t i = grows ? growth.described : 0; i < runs.size(); ++i) {
        Result<RunRows> rows = growth.flushed && runs[i] == growth.flushed->run_id
                                   ? Result<RunRows>(RunRows{std::move(growth.flushed->envelopes), {}, {}})
                                   : read_run_rows(table, runs[i]);
        if (!rows) return fail(std::move(rows.error()));
        if (auto inserted = insert_run_locators(directory, runs[i], *rows); !inserted) {
            return fail(std::move(inserted.error()));
        }
        if (grows) {
            if (auto merged = merge_inserted(directory); !merged) return fail(std::move(merged.error()));
        }
    }
    if (!grows) {
        if (auto merged = merge_inserted(directory); !merged) return fail(std::move(merged.error()));
    }
    return directory;
}

// How many leading runs of `runs` the published `lookup` was built for,
// judged by its fingerprint under the table's schema and global-index
// epoch; none when it describes no prefix (a compaction or a reset since, a
// global index published since, a failed publication).
std::optional<std::size_t> described_prefix(const TableEngine& table, const TableRunLookup& lookup,
                                            std::span<const RunId> runs) {
    if (!lookup.valid || lookup.directory == nullptr) return std::nullopt;
    for (std::size_t count = runs.size() + 1; count-- > 0;) {
        if (run_set_fingerprint(runs.first(count), table.schema().schema_id, table.files().global_index_epoch) ==
            lookup.fingerprint) {
            return count;
        }
    }
    return std::nullopt;
}

Result<RunLookupDirectory> build_run_lookup(const TableEngine& table, uint64_t fingerprint,
                                            RunLookupGrowth& growth) {
    if (auto reached = consult_fault_point("manifest.publication"); !reached) return fail(std::move(reached.error()));
    auto directory = directory_of_runs(table, growth);
    if (!directory) return directory;
    directory->set_fingerprint(fingerprint);
    if (auto written = table_runs_directory(table).and_then(
            [&](const DurableDir& runs) { return directory->checkpoint(runs, kRunLookupShardBudget); });
        !written) {
        return fail(Error::io(std::move(written.error())));
    }
    return directory;
}

}  // namespace

bool indexes_lack_only_own_commit(const TableEngine& table, const IndexesReadyBeforeCommit& before) {
    return before.write_count < std::numeric_limits<uint64_t>::max() &&
           table.counters().write_count == before.write_count + 1 &&
           table.schema().schema_id == before.schema_id && !index::has_row_maintained_indexes(table.schema());
}

void publish_global_index(TableEngine& table, const TableIndexMaintenance& maintenance) {
    if (!table.mutable_changes(table_internal).indexes_ready) return;
    if (!consult_fault_point("index.publish.before")) return;
    maintenance.publish_global_index(table);
}

namespace {

Result<void> publish_grown_run_lookup(TableEngine& table, RunLookupGrowth& growth);

void publish_indexes(TableEngine& table, const TableIndexMaintenance& maintenance, std::string_view fault_point,
                     RunLookupGrowth& growth) {
    publish_global_index(table, maintenance);
    if (!consult_fault_point(fault_point)) {
        forget_run_lookup(table);
        return;
    }
    // A failed publication forgets the directory itself.
    if (!publish_grown_run_lookup(table, growth)) return;
}

}  // namespace

void publish_table_indexes(TableEngine& table, const TableIndexMaintenance& maintenance,
                           std::string_view fault_point) {
    RunLookupGrowth none;
    publish_indexes(table, maintenance, fault_point, none);
}

namespace {

// Drops the table's run-lookup directory and counts a directory fallback.
void forget_run_lookup(TableEngine& table) {
    // Whatever shards are on disk, none is trusted: lookups probe the runs.
    table.mutable_files(table_internal).run_lookup = {nullptr, table_run_set_fingerprint(table), false};
    table.mutable_services(table_internal).row_lookup_counters->add_directory_fallback();
}

}  // namespace

namespace {

Result<void> publish_grown_run_lookup(TableEngine& table, RunLookupGrowth& growth) {
    const uint64_t fingerprint = table_run_set_fingerprint(table);
    auto directory = build_run_lookup(table, fingerprint, growth);
    if (!directory) {
        forget_run_lookup(table);
        return fail(std::move(directory.error()));
    }
    table.mutable_files(table_internal).run_lookup = {std::make_shared<const RunLookupDirectory>(std::move(*directory)), fingerprint, true};
    return {};
}

}  // namespace

Result<void> publish_run_lookup(TableEngine& table) {
    RunLookupGrowth none;
    return publish_grown_run_lookup(table, none);
}

namespace {

// The checkpoint once the table's indexes are ready.
Result<uint64_t> checkpoint_loaded_table(TableEngine& table, const TableIndexMaintenance& maintenance,
                                         CheckpointFlush flush) {
    const bool pending_writes = !table.mutable_staging(table_internal).staged.empty();
    auto epoch = commit_staged_writes_if_any(table);
    if (!epoch) return fail(std::move(epoch.error()));
    // Judged as though the memtable were drained into the mutable run: a
    // flush writes the memtable's versions where they lie, and only a
    // checkpoint that writes nothing drains them.
    const TableEngine::Memory& memory = table.memory();
    const bool due = flush == CheckpointFlush::AtThreshold
                         ? drained_bytes_reach_threshold(memory)
                         : !memory_layers_empty(memory) || table.files().flushed_epoch < *epoch;
    // The flushed layers are freed while the publication goes on, and before
    // the checkpoint returns.
    EmptiedLayers emptied;
    if (!due) {
        drain_memtable_to_mutable_run(table);
    } else {
        // The directory published last and the runs it describes, before
        // the flush adds its run.
        const TableRunLookup before = table.files().run_lookup;
        std::vector<RunId> runs_before;
        runs_before.reserve(table.files().run_refs.size());
        for (const RunRef& ref : table.files().run_refs) runs_before.push_back(ref.run_id);
        const std::optional<std::size_t> described = described_prefix(table, before, runs_before);
        RunLookupGrowth growth;
        // A table that holds no row and no published index (a new one, and
        // every table a creation makes) only moves its flushed epoch: an
        // index of nothing is what the next open builds from no runs anyway.
        const bool holds_nothing = checkpoint_holds_nothing(table);
        if (auto published = flush_and_publish(table, *epoch, growth.flushed, emptied); !published) {
            if (pending_writes) return fail(Error::durable_commit(*epoch, published.error().message()));
            return fail(std::move(published.error()));
        }
        if (holds_nothing && table.files().run_refs.empty()) {
            refresh_open_runs(table);
            return *epoch;
        }
        // The flush only appends: the runs described are still the first.
        const auto& runs_now = table.files().run_refs;
        if (described && runs_now.size() >= runs_before.size() &&
            std::equal(runs_before.begin(), runs_before.end(), runs_now.begin(),
                       [](RunId id, const RunRef& ref) { return id == ref.run_id; })) {
            growth.base = before.directory;
            growth.described = *described;
        }
        publish_indexes(table, maintenance, "index.publish.after", growth);
    }
    // Readers of this state find the new run open; a run that cannot be
    // opened now is opened, and reported, by the read that needs it.
    refresh_open_runs(table);
    return *epoch;
}

}  // namespace

Result<uint64_t> checkpoint_table_scoped(TableEngine& table, const TableIndexMaintenance& maintenance,
                                         const CancellationScope* scope, CheckpointFlush flush,
                                         std::optional<IndexesReadyBeforeCommit> ready_before) {
    if (auto loaded = load_indexes(table, maintenance, scope, ready_before); !loaded) {
        return fail(std::move(loaded.error()));
    }
    return checkpoint_loaded_table(table, maintenance, flush);
}

Result<uint64_t> checkpoint_table_with_hook(TableEngine& table, const TableIndexMaintenance& maintenance,
                                            const CancellationScope& scope, const DurableWriteHook& hook) {
    if (auto writable = check_table_writable(table); !writable) return fail(std::move(writable.error()));
    if (auto loaded = load_indexes(table, maintenance, &scope, std::nullopt); !loaded) {
        return fail(std::move(loaded.error()));
    }
    if (table.mutable_staging(table_internal).staged.empty() && memory_layers_empty(table.memory())) return uint64_t{0};
    // The last check: past the hook the caller is committing.
    if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
    if (auto allowed = hook ? hook() : Result<void>(fail(Error::other("checkpoint publication hook is empty")));
        !allowed) {
        return fail(std::move(allowed.error()));
    }
    return checkpoint_loaded_table(table, maintenance, CheckpointFlush::Covering);
}

Result<uint64_t> checkpoint_table(TableEngine& table, const TableIndexMaintenance& maintenance) {
    return checkpoint_table_scoped(table, maintenance, nullptr);
}

bool checkpoint_holds_nothing(const TableEngine& table) {
    return table.staging().staged.empty() && memory_layers_empty(table.memory()) && table.files().run_refs.empty() &&
           table.files().global_index_epoch == 0;
}

Result<uint64_t> allocate_run_id(TableEngine& table) {
    if (table.mutable_files(table_internal).next_run_id == std::numeric_limits<uint64_t>::max()) {
        return fail(Error::full("run-id namespace exhausted"));
    }
    return table.mutable_files(table_internal).next_run_id++;
}

RunWriteOptions level0_run_write_options(const Schema& schema, const TableRunKeys& keys, uint64_t run_id,
                                         uint64_t epoch_created) {
    RunWriteOptions options;
    seal_run_with(options, keys);
    options.run_id = run_id;
    options.schema = run_schema_of(schema);
    options.epoch_created = epoch_created;
    options.level = 0;
    options.rows_per_page = kTableRunRowsPerPage;
    return options;
}

namespace {

// `versions` are in (row id, epoch) order.
bool one_live_version_per_row(std::span<const RowVersion* const> versions) {
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (versions[i]->row.deleted) return false;
        if (i > 0 && versions[i]->row_id() == versions[i - 1]->row_id()) return false;
    }
    return true;
}

// Every version of `layers` where it lies, sorted stably by (row id, epoch):
// the mutable run's layers oldest first, then the memtable's in drain order.
// That is the order a drain and mutable_run_sorted_versions give, without a
// copy of each version (a million-row flush would hold its rows twice).
std::vector<const RowVersion*> sorted_version_refs(const TableEngine::Memory& memory, FlushedLayers layers) {
    const bool with_memtable = layers == FlushedLayers::MutableRunAndMemtable;
    std::vector<const RowVersion*> out;
    out.reserve(mutable_run_len(memory.mutable_run) + (with_memtable ? memtable_len(memory.memtable) : 0));
    const auto add = [&](const RowVersion& version) { out.push_back(&version); };
    const auto add_layer = [&](const MutableRunLayer& layer) {
        layer.slots.for_each([&](const MutableRunEntry& entry) { add(entry.version); });
    };
    for (const auto& layer : *memory.mutable_run.frozen) add_layer(*layer);
    add_layer(memory.mutable_run.active);
    if (with_memtable) for_each_memtable_version(memory.memtable, add);
    // Layers of fresh inserts follow one another in row-id order.
    const auto by_key = [](const RowVersion* a, const RowVersion* b) { return a->key() < b->key(); };
    if (!std::is_sorted(out.begin(), out.end(), by_key)) std::stable_sort(out.begin(), out.end(), by_key);
    return out;
}

// The versions' rows as a run is written from them, read in place; the
// versions must outlive the write.
class VersionRowsSource final : public RunRowSource {
public:
    explicit VersionRowsSource(std::span<const RowVersion* const> versions) : versions_(versions) {}

    std::size_t size() const override { return versions_.size(); }
    std::uint64_t row_id(std::size_t row) const override { return versions_[row]->row_id(); }
    std::uint64_t committed_epoch(std::size_t row) const override { return versions_[row]->epoch(); }
    bool deleted(std::size_t row) const override { return versions_[row]->row.deleted; }
    // A stretch read in one pass over its versions, not a call per field and
    // row.
    void heads(std::size_t start, std::size_t end, const RowHeads& out) const override {
        const std::span<const RowVersion* const> stretch = versions_.subspan(start, end - start);
        if (!out.row_ids.empty()) {
            for (std::size_t i = 0; i < stretch.size(); ++i) out.row_ids[i] = stretch[i]->row_id();
        }
        if (!out.committed_epochs.empty()) {
            for (std::size_t i = 0; i < stretch.size(); ++i) out.committed_epochs[i] = stretch[i]->epoch();
        }
        if (!out.deleted.empty()) {
            for (std::size_t i = 0; i < stretch.size(); ++i) out.deleted[i] = stretch[i]->row.deleted ? 1 : 0;
        }
    }
    void cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>&,
               std::vector<const Value*>& refs) const override {
        std::size_t at = 0;
        for (std::size_t i = start; i < end; ++i) refs.push_back(cell_of(versions_[i]->row.columns, column_id, at));
    }

private:
    std::span<const RowVersion* const> versions_;
};

}  // namespace

void drain_memtable_to_mutable_run(TableEngine& table) {
    mutable_run_insert_sorted(table.mutable_memory(table_internal).mutable_run, memtable_drain(table.mutable_memory(table_internal).memtable));
}

Result<void> flush_mutable_run(TableEngine& table, uint64_t epoch_created) {
    std::optional<FlushedRun> flushed;
    EmptiedLayers emptied;
    return write_memory_run(table, epoch_created, FlushedLayers::MutableRun, flushed, emptied);
}

namespace {

Result<void> write_memory_run(TableEngine& table, uint64_t epoch_created, FlushedLayers layers,
                              std::optional<FlushedRun>& flushed, EmptiedLayers& emptied) {
    const TableEngine::Memory& memory = table.memory();
    const bool with_memtable = layers == FlushedLayers::MutableRunAndMemtable;
    if (mutable_run_is_empty(memory.mutable_run) && (!with_memtable || memtable_len(memory.memtable) == 0)) return {};
    auto run_id = allocate_run_id(table);
    if (!run_id) return fail(std::move(run_id.error()));
    // Read where they lie, not taken: the versions stay readable in memory
    // until the run that replaces them exists.
    const std::vector<const RowVersion*> versions = sorted_version_refs(memory, layers);
    if (versions.empty()) return {};
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    hlcs.reserve(versions.size());
    // A commit of this table can be installed while an earlier epoch of
    // another table is still unpublished, so the visible epoch may lag the
    // newest version here: the run is created at the newest epoch it holds.
    for (const RowVersion* version : versions) {
        epoch_created = std::max(epoch_created, version->epoch());
        hlcs.push_back(version->commit_ts);
    }
    if (auto reached = consult_fault_point("table.flush.write"); !reached) return reached;
    const TableRunKeys keys = table_run_keys(table);
    RunWriteOptions options = level0_run_write_options(table.schema(), keys, *run_id, epoch_created);
    // One live version per row id, as a compaction without retained history
    // writes: readers then take a row's one version without the version choice.
    options.unique_row_ids = one_live_version_per_row(versions);
    options.page_framing = PageFraming::PointReadFrames;
    auto header = write_table_run(table, RunId{*run_id}, options, VersionRowsSource(versions), hlcs);
    if (!header) return fail(std::move(header.error()));
    // Made once the writer's buffers are gone, so that they are not held
    // together.
    RowVersionEnvelopes envelopes = envelopes_of(versions);
    table.mutable_files(table_internal).run_refs.push_back(RunRef{*run_id, 0, epoch_created, header->row_count});
    table.mutable_files(table_internal).run_row_id_ranges.insert_or_assign(RunId{*run_id}, std::pair(header->min_row_id, header->max_row_id));
    TableEngine::Memory& memory_now = table.mutable_memory(table_internal);
    emptied.release(with_memtable ? std::exchange(memory_now.memtable, empty_memtable_for(table.schema())) : Memtable{},
                    std::exchange(memory_now.mutable_run, MutableRun{}));
    flushed = FlushedRun{RunId{*run_id}, std::move(envelopes)};
    return {};
}

Result<void> write_private_record(SegmentWriter& writer, Op record) {
    if (auto written = writer.write_frame(0, std::move(record)); !written) return fail(std::move(written.error()));
    return writer.sync();
}

// The next segment after the highest one in `_wal`; the old writer is
// replaced only once the new segment is on disk.
Result<void> roll_private_log(const TableEngine& table, SegmentWriter& writer) {
    if (auto reached = consult_fault_point("table.checkpoint.roll"); !reached) return reached;
    auto table_dir = table_directory(table);
    if (!table_dir) return fail(Error::io(std::move(table_dir.error())));
    auto log_dir = open_durable_dir(*table_dir, "_wal");
    if (!log_dir) return fail(Error::io(std::move(log_dir.error())));
    auto numbers = scan_wal_segments(*log_dir);
    if (!numbers) return fail(std::move(numbers.error()));
    uint64_t next = 0;
    if (!numbers->empty()) {
        const uint64_t highest = *std::max_element(numbers->begin(), numbers->end());
        if (highest >= kMaxTableLogSegment) return fail(Error::full("WAL segment namespace exhausted"));
        next = highest + 1;
    }
    // The sequence goes on where the old segment stopped (a segment's base is
    // the sequence before its first frame): a reader joins the segments only
    // when each begins right after the one before.
    auto created = SegmentWriter::create_in_dir(*log_dir, next, writer.next_sequence() - 1, nullptr, Digest32{});
    if (!created) return fail(std::move(created.error()));
    writer.close();
    writer = std::move(*created);
    return {};
}

Result<void> checkpoint_table_log(TableEngine& table, uint64_t epoch) {
    const TableCommitServices* shared = table.mutable_staging(table_internal).commit_sink.shared_services();
    SegmentWriter* own_log = table.mutable_staging(table_internal).commit_sink.private_writer();
    if (shared == nullptr && own_log == nullptr) return fail(Error::read_only_replica());
    if (auto reached = consult_fault_point("table.checkpoint.log"); !reached) return reached;
    Op record{Op::Flush{table.table_id(), epoch}};
    if (shared != nullptr) {
        WalLock& shared_log = *shared->commit->log();
        std::lock_guard log(shared_log.mutex);
        if (auto written = shared_log.wal.write_frame(0, std::move(record)); !written) {
            return fail(std::move(written.error()));
        }
    } else if (auto written = write_private_record(*own_log, std::move(record)); !written) {
        return written;
    }
    table.mutable_files(table_internal).flushed_epoch = epoch;
    if (own_log == nullptr) return {};
    return roll_private_log(table, *own_log);
}

}  // namespace

}  // namespace rerazuder::core
