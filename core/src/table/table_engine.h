#pragma once

// The in-memory state of one mounted table. The database holds it shared and
// copies it on write under the table's lock. A copy shares every part of the
// state with the original; the first change through either one gives that
// one its own copy of each part still shared (the active in-memory layers
// duplicated, the frozen layers, page caches, opened runs and result cache
// still shared), so taking a snapshot costs the same whatever the table's
// size, and a reader holding the old state never sees a writer's changes.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/cache/table_result_cache.h"
#include "core/src/guards/lock_order.h"
#include "core/src/guards/operation_registry.h"
#include "core/src/index/ann/ann_index.h"
#include "core/src/index/learned_range/learned_range_snapshot.h"
#include "core/src/index/table_indexes.h"
#include "core/src/manifest/manifest.h"
#include "core/src/memtable/memtable.h"
#include "core/src/row.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/sorted_run/validated_runs.h"
#include "core/src/table/commit_sink.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/opened_runs.h"
#include "core/src/table/pk_lookup_counters.h"
#include "core/src/table/primary_key_index.h"
#include "core/src/table/reservoir_sample.h"
#include "core/src/table/row_lookup_counters.h"
#include "core/src/table/table_read_hook.h"
#include "core/src/table/table_read_view.h"
#include "core/src/table/table_run_lookup.h"
#include "core/src/table/table_staging.h"

namespace rerazuder::core {

class DefaultTableAuthChecker;
struct IncrementalAggregateCache;
struct TableStorageHandles;

inline constexpr uint64_t kDefaultFlushThresholdBytes = 8388608;
// The largest row id ever handed out: u64::MAX minus 2 (the two above it
// are never valid row ids).
inline constexpr std::uint64_t kLargestRowId = 0xFFFF'FFFF'FFFF'FFFDull;
enum class AutoIncState : uint8_t { Unseeded = 0, Seeded = 1, Absent = 2 };

struct AutoIncrement {
    AutoIncState state = AutoIncState::Absent;
    uint16_t column_id = 0;
    int64_t next = 0;
};

// Opens the table's parts for change. Only table_internals.h makes one, and
// only core/src/table's files and the table's own tests may include it
// (scripts/check-layers): code elsewhere changes a table through the members
// below, which keep its parts in step.
class TableInternalKey {
    constexpr TableInternalKey() = default;
    friend struct TableInternals;
};

// One part of a table's state, held shared by the copies of the state that
// have not changed it since they were made. Copying or moving one shares the
// part (a moved-from state still reads as it did).
template <typename Part>
class SharedTablePart {
public:
    using Value = Part;

    SharedTablePart() : part_(std::make_shared<Part>()) {}
    // Declared so that a move copies the pointer instead of emptying it.
    SharedTablePart(const SharedTablePart&) = default;
    SharedTablePart& operator=(const SharedTablePart&) = default;

    const Part& get() const { return *part_; }
    // Whether another copy of the state holds the same part. When none does,
    // a copy let go of on another thread just before: its reads of the part
    // happen before this state's writes that follow.
    bool shared() const {
        if (part_.use_count() != 1) return true;
        std::atomic_thread_fence(std::memory_order_acquire);
        return false;
    }
    bool same_as(const SharedTablePart& other) const { return part_ == other.part_; }
    // Only while not shared.
    Part& owned() { return *part_; }
    // Takes a copy of the part for this state alone; the shared one is
    // handed back so that references into it stay valid a while longer.
    std::shared_ptr<const Part> unshare() {
        std::shared_ptr<const Part> old = part_;
        part_ = std::make_shared<Part>(*old);
        return old;
    }
    void replace(Part part) { part_ = std::make_shared<Part>(std::move(part)); }

private:
    std::shared_ptr<Part> part_;  // never null
};

// Every place that installs a table's time-to-live policy notes it first,
// so that while no table of the process has held one, a test for one needs
// no table's lock.
void note_ttl_policy(const std::optional<TtlPolicy>& ttl);
bool ttl_policy_ever_installed();

// A table's state is a few value parts, each shared with the copies of the
// table until one of them changes it (the shared pointers inside stay shared
// then too). Reads go through the const accessors; `mutable_*` hands a part
// out for change to the table's own operations in core/src/table/, which hold
// the key. The first `mutable_*` call on a state that shares parts gives it
// its own copy of every shared part at once, so that the references the
// operation took before it read the same values as the ones it takes after
// (the shared parts a state let go of are kept until it next lets go of
// some, so such references stay valid).
class TableEngine {
public:
    // What the table is.
    struct Identity {
        uint64_t table_id = 0;
        std::string name;
        Schema schema;
    };

    // Files: the table's directory, its runs as the manifest lists them and
    // what was derived from them.
    struct Files {
        // The open directories every file of the table is reached through,
        // and the table's keys; none for a table built in memory.
        std::shared_ptr<const TableStorageHandles> storage;
        std::vector<RunRef> run_refs;  // live runs, manifest order
        std::vector<RetiredRun> retired_runs;
        std::map<RunId, std::pair<uint64_t, uint64_t>> run_row_id_ranges;  // smallest, largest row id
        TableRunLookup run_lookup;  // which runs hold each row id, as last published
        uint64_t next_run_id = 0;
        uint64_t global_index_epoch = 0;
        uint64_t flushed_epoch = 0;
        // Per column, over the single run; shared with readers, replaced whole.
        std::shared_ptr<const std::map<uint16_t, ColumnLearnedRangeSnapshot>> run_range_indexes =
            std::make_shared<const std::map<uint16_t, ColumnLearnedRangeSnapshot>>();
    };

    // Memory: the active in-memory layers. A copy duplicates them and shares
    // their frozen layers (see freeze_for_sharing).
    struct Memory {
        Memtable memtable;
        MutableRun mutable_run;
        // Secondary indexes (bitmap, MinHash, ANN, FM, sparse), kept row by row.
        index::TableIndexes indexes;
        uint64_t next_row_id = 0;
        uint64_t flush_threshold_bytes = kDefaultFlushThresholdBytes;
    };

    // Keys.
    struct Keys {
        PrimaryKeyIndex primary_key_index;
        std::map<KeyBytes, Row> deleted_by_key;  // last live version of rows deleted by id
        KeysByRow keys_by_row;
        AutoIncrement auto_increment;
    };

    // Counters, settings and flags.
    struct Counters {
        uint64_t row_count = 0;    // live rows
        uint64_t write_count = 0;  // applied commits, deletions and resets
        std::optional<TtlPolicy> ttl;
        bool read_only = false;
        bool poisoned = false;
    };

    // Change tracking.
    struct Changes {
        std::set<uint16_t> written_columns;
        RowIdBitmap tombstones;  // row ids deleted since the last reset
        TableSample sample;
        bool has_deletes = false;
        bool indexes_ready = true;
    };

    // The table's own staged writes and its commit machinery. Copies share
    // the commit lock and the epoch sequencer.
    struct Staging {
        TableStaging staged;
        // Shared sink: the id the staged writes are logged under, 0 before
        // one is taken. Private sink: the next standalone id, 0 once they
        // are used up.
        uint64_t txn_id = 0;
        CommitSink commit_sink;
        std::shared_ptr<TableCommitMutex> commit_lock = std::make_shared<TableCommitMutex>();
        std::shared_ptr<CommitVisibility> epoch_state = std::make_shared<CommitVisibility>(0);
    };

    // Shared services: every copy reaches the same ones.
    struct Services {
        RunPageCaches page_caches;
        // The database's table-level access check; none: the handle that
        // mounted the table supplied none.
        std::shared_ptr<const DefaultTableAuthChecker> auth_checker;
        // Runs whose digests were checked once: later opens of the same file
        // skip reading it in full, so a read that opens the table's runs
        // stays cheap.
        std::shared_ptr<ValidatedRuns> validated_runs = std::make_shared<ValidatedRuns>();
        // Runs kept open between reads with what they decoded.
        std::shared_ptr<OpenedRuns> opened_runs = std::make_shared<OpenedRuns>();
        std::shared_ptr<TableResultCache> result_cache;  // none: the table caches no results
        std::shared_ptr<const TableReadHook> read_hook;   // none: nothing vets the table's reads
        // Aggregates answered before, by the caller's key; shared with
        // readers, replaced whole. None: empty.
        std::shared_ptr<const IncrementalAggregateCache> incremental_aggregates;
        // Why primary-key lookups fell back to scans.
        std::shared_ptr<PkLookupCounters> pk_lookup_counters = std::make_shared<PkLookupCounters>();
        // How row-version lookups found their runs.
        std::shared_ptr<RowLookupCounters> row_lookup_counters = std::make_shared<RowLookupCounters>();
        // The view lock-free readers load; a snapshot's own, none in a
        // view's frozen state.
        std::shared_ptr<ReadViewSlot> read_view = std::make_shared<ReadViewSlot>();
        // What is reading the table (snapshots, index builds).
        std::shared_ptr<OperationRegistry> operations = std::make_shared<OperationRegistry>();
        // A snapshot's entry in `operations`; none for the table itself.
        std::shared_ptr<const OperationRegistration> operation;
    };

    TableEngine() = default;
    // Copies share every part, but for a table's own log writer, which is
    // never shared: a copy's sink is detached and the writer stays with the
    // state copied from (or goes with the state moved to).
    TableEngine(const TableEngine& other);
    TableEngine& operator=(const TableEngine& other);
    TableEngine(TableEngine&& other) noexcept;
    TableEngine& operator=(TableEngine&& other) noexcept;
    ~TableEngine() = default;

    // Identity.
    uint64_t table_id() const { return part<Identity>().get().table_id; }
    const std::string& name() const { return part<Identity>().get().name; }
    const Schema& schema() const { return part<Identity>().get().schema; }
    Identity& mutable_identity(TableInternalKey) { return own(part<Identity>()); }
    void rename(std::string name) { own(part<Identity>()).name = std::move(name); }

    const Files& files() const { return part<Files>().get(); }
    Files& mutable_files(TableInternalKey) { return own(part<Files>()); }
    const Memory& memory() const { return part<Memory>().get(); }
    Memory& mutable_memory(TableInternalKey) { return own(part<Memory>()); }
    const Keys& keys() const { return part<Keys>().get(); }
    Keys& mutable_keys(TableInternalKey) { return own(part<Keys>()); }
    const Counters& counters() const { return part<Counters>().get(); }
    Counters& mutable_counters(TableInternalKey) { return own(part<Counters>()); }
    const Changes& changes() const { return part<Changes>().get(); }
    Changes& mutable_changes(TableInternalKey) { return own(part<Changes>()); }
    const Staging& staging() const { return part<Staging>().get(); }
    Staging& mutable_staging(TableInternalKey) { return own(part<Staging>()); }
    const Services& services() const { return part<Services>().get(); }
    Services& mutable_services(TableInternalKey) { return own(part<Services>()); }

    // Copies for readers, taken in the time it takes to share a pointer per
    // part, whatever the table holds.
    // The state with `staging` and `services` in place of the table's own
    // (a reader's: no sink, nothing staged, its own view slot), every other
    // part shared. Made where it is kept, since readers hold it shared.
    std::shared_ptr<TableEngine> reader_copy(Staging staging, Services services) const;
    // Whether `other` holds this state's rows, keys, runs, counters and
    // schema as they are: no change was made to either since one was copied
    // from the other (staging and services aside).
    bool same_data_as(const TableEngine& other) const;
    // Whether freeze_for_sharing has anything to freeze: rows or keys written
    // since the last freeze, or secondary indexes (frozen each time).
    bool has_unfrozen_layers() const;

    // Row ids. Every id below the next one is taken: handed out, or held
    // by a row or a run the table knows.
    // The next row id, advancing the counter by one; Full "row-id namespace
    // exhausted" with the counter unchanged once it passed kLargestRowId.
    Result<uint64_t> allocate_row_id();
    // Takes every id below `next` (no effect when they are already).
    void reserve_row_ids_below(uint64_t next);

    // Runs. The next run id lies above every run the table lists, live or
    // retired, so a new run never reuses one's file.
    // Lists a live run after the others; with rows, also the row ids it
    // holds, smallest and largest.
    void register_run(const RunRef& run, uint64_t min_row_id, uint64_t max_row_id);
    // Lists a run as retired at `epoch`: its file stays until no reader
    // older than that epoch can need it.
    void retire_run(RunId run_id, uint64_t epoch);
    // Takes every run id below `next` (no effect when they are already).
    void reserve_run_ids_below(uint64_t next) {
        Files& files = own(part<Files>());
        files.next_run_id = std::max(files.next_run_id, next);
    }
    // Whether the run is listed, live or retired.
    bool lists_run(RunId run_id) const;
    // The log below `epoch` is in the runs; the flushed epoch never falls.
    void advance_flushed_epoch(uint64_t epoch);

    // Counters and settings.
    void set_live_row_count(uint64_t rows) { own(part<Counters>()).row_count = rows; }
    void set_auto_increment(const AutoIncrement& auto_increment) { own(part<Keys>()).auto_increment = auto_increment; }
    // Sets the live row count and, when given, the auto-increment state,
    // then runs `persist`, which writes them out; when it fails both return
    // to what they were, so memory never holds counters the disk lacks.
    Result<void> install_counters(uint64_t row_count, std::optional<AutoIncrement> auto_increment,
                                  const std::function<Result<void>(const TableEngine&)>& persist);
    // One more applied commit, deletion or reset: what caches keyed by the
    // write count look at.
    void count_write();
    // The time-to-live policy reads apply; the manifest's is written by
    // whoever changes it.
    void set_ttl(std::optional<TtlPolicy> ttl) {
        note_ttl_policy(ttl);
        own(part<Counters>()).ttl = ttl;
    }
    void set_flush_threshold(uint64_t bytes) { own(part<Memory>()).flush_threshold_bytes = bytes; }
    // Every later write through this state is refused; the database is
    // left as it is (see poison_table for a commit whose outcome is unknown).
    void mark_poisoned() { own(part<Counters>()).poisoned = true; }
    bool poisoned() const { return part<Counters>().get().poisoned; }

    // Change tracking.
    // Whether the secondary indexes, the run range indexes and the global
    // index cover every row; a read that needs them rebuilds them first.
    bool indexes_ready() const { return part<Changes>().get().indexes_ready; }
    void mark_indexes_ready() { own(part<Changes>()).indexes_ready = true; }
    void mark_indexes_stale() { own(part<Changes>()).indexes_ready = false; }
    // Whether a row was ever deleted, so the runs' row counts overcount.
    bool has_deletes() const { return part<Changes>().get().has_deletes; }
    // The result cache has dropped what the written columns touched.
    void forget_written_columns() { own(part<Changes>()).written_columns.clear(); }

    // Staging and commit machinery.
    // The writes the table's next commit takes; they keep their own rules.
    TableStaging& staged_writes() { return own(part<Staging>()).staged; }
    // Commits go through the database's log and machinery, or, on a
    // read-only replica, nowhere: the table then refuses writes.
    void attach_commit_services(bool read_only, std::shared_ptr<const TableCommitServices> services);
    // Commits go to the table's own log, one segment written through
    // `writer`, their transaction ids counted from 1.
    void attach_private_log(SegmentWriter writer);
    // Commits publish their epochs to, and reads take their snapshot from,
    // `visibility`; copies share it.
    void share_visibility(std::shared_ptr<CommitVisibility> visibility) {
        own(part<Staging>()).epoch_state = std::move(visibility);
    }

    // Shared services.
    void set_result_cache(std::shared_ptr<TableResultCache> cache) { own(part<Services>()).result_cache = std::move(cache); }
    void set_read_hook(std::shared_ptr<const TableReadHook> hook) { own(part<Services>()).read_hook = std::move(hook); }

    // State placed directly, for tests and benches that build a table piece
    // by piece: none of these updates the key maps, counters, sample or
    // indexes that the operations above keep in step.
    void place_in_memtable(RowVersion version);
    void place_in_mutable_run(std::vector<RowVersion> versions);
    void place_primary_key(KeyBytes key, uint64_t row_id);
    // The column's ANN index replaced whole.
    void place_ann_index(uint16_t column_id, index::AnnIndex index);
    // Binds the column's ANN index to the identity its vectors were made
    // under; false when the column has none.
    bool bind_ann_identity(uint16_t column_id, const EmbeddingProviderRef& identity);

private:
    // Every part of the state, listed here alone: copies and moves take the
    // whole list, and every walk over the parts goes through it, so a part
    // added here reaches them all.
    using Parts = std::tuple<SharedTablePart<Identity>, SharedTablePart<Files>, SharedTablePart<Memory>,
                             SharedTablePart<Keys>, SharedTablePart<Counters>, SharedTablePart<Changes>,
                             SharedTablePart<Staging>, SharedTablePart<Services>>;
    static constexpr std::size_t kPartCount = std::tuple_size_v<Parts>;

    // The parts a copy let go of when it took its own, kept for the
    // references taken into them before; not copied with the state.
    class LetGoParts {
    public:
        LetGoParts() = default;
        LetGoParts(const LetGoParts&) {}
        LetGoParts& operator=(const LetGoParts&) { return *this; }
        // Replaces what was kept by the parts let go of now.
        void keep(std::array<std::shared_ptr<const void>, kPartCount> parts) { parts_ = std::move(parts); }

    private:
        std::array<std::shared_ptr<const void>, kPartCount> parts_;
    };

    template <typename Part>
    SharedTablePart<Part>& part() {
        return std::get<SharedTablePart<Part>>(parts_);
    }
    template <typename Part>
    const SharedTablePart<Part>& part() const {
        return std::get<SharedTablePart<Part>>(parts_);
    }

    // The part, this state's own: every part still shared is copied first.
    template <typename Part>
    Part& own(SharedTablePart<Part>& part) {
        if (part.shared()) own_every_part();
        return part.owned();
    }
    void own_every_part();

    Parts parts_;
    LetGoParts let_go_;
};

// The state of a table with no rows and no runs, its auto-increment column
// taken from the schema. Its directories come with attach_table_context.
TableEngine make_table_engine(uint64_t table_id, std::string name, Schema schema);

// The auto-increment state a schema implies: the first column flagged
// AUTO_INCREMENT, not yet seeded; Absent without one.
AutoIncrement auto_increment_for(const Schema& schema);

// An empty memtable for a table of `schema`: its active tree keeps the order
// of an Int64 primary key, which key ranges read.
Memtable empty_memtable_for(const Schema& schema);

// Freezes the memtable, the mutable run and the secondary indexes so that
// copies of the state share their versions.
void freeze_for_sharing(TableEngine& table);

// What a sorted run needs of the table's schema.
RunSchema run_schema_of(const Schema& schema);

}  // namespace rerazuder::core
