#pragma once

// The in-memory state of one mounted table. The database holds it shared and
// copies it on write under the table's lock: a copy duplicates the plain
// fields and the active in-memory layers and shares the frozen layers, the
// page caches, the opened runs and the result cache, so a reader holding the
// old state never sees a writer's changes.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/src/guards/lock_order.h"
#include "core/src/guards/operation_registry.h"
#include "core/src/index/table_indexes.h"
#include "core/src/manifest/manifest.h"
#include "core/src/memtable/memtable.h"
#include "core/src/row.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/global_index/learned_range_snapshot.h"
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
#include "core/src/cache/table_result_cache.h"
#include "core/src/table/table_run_lookup.h"
#include "core/src/table/table_staging.h"

namespace rerazuder::core {

class DefaultTableAuthChecker;
struct IncrementalAggregateCache;
struct TableStorageHandles;

inline constexpr uint64_t kDefaultFlushThresholdBytes = 8388608;
enum class AutoIncState : uint8_t { Unseeded = 0, Seeded = 1, Absent = 2 };

struct AutoIncrement {
    AutoIncState state = AutoIncState::Absent;
    uint16_t column_id = 0;
    int64_t next = 0;
};

struct TableEngine {
    // Files and identity.
    std::string dir_path;
    uint64_t table_id = 0;
    std::string name;
    bool read_only = false;
    bool poisoned = false;
    // Directory handles and keys of a mounted or created table; none for a
    // table built in memory.
    std::shared_ptr<const TableStorageHandles> storage;

    // Rows and runs.
    Schema schema;
    Memtable memtable;
    MutableRun mutable_run;
    std::vector<RunRef> run_refs;  // live runs, manifest order
    std::vector<RetiredRun> retired_runs;
    std::map<RunId, std::pair<uint64_t, uint64_t>> run_row_id_ranges;  // smallest, largest row id
    TableRunLookup run_lookup;  // which runs hold each row id, as last published
    uint64_t next_row_id = 0;
    uint64_t next_run_id = 0;
    uint64_t flush_threshold_bytes = kDefaultFlushThresholdBytes;

    // Counters and settings.
    uint64_t row_count = 0;    // live rows
    uint64_t write_count = 0;  // applied commits, deletions and resets
    uint64_t global_index_epoch = 0;
    uint64_t flushed_epoch = 0;
    std::optional<TtlPolicy> ttl;
    AutoIncrement auto_increment;

    // Keys.
    PrimaryKeyIndex primary_key_index;
    std::map<KeyBytes, Row> deleted_by_key;  // last live version of rows deleted by id
    KeysByRow keys_by_row;

    // Change tracking.
    std::set<uint16_t> written_columns;
    RowIdBitmap tombstones;  // row ids deleted since the last reset
    TableSample sample;
    bool has_deletes = false;
    bool indexes_ready = true;
    // Per column, over the single run; shared with readers, replaced whole.
    std::shared_ptr<const std::map<uint16_t, ColumnLearnedRangeSnapshot>> run_range_indexes =
        std::make_shared<const std::map<uint16_t, ColumnLearnedRangeSnapshot>>();

    // ---- Secondary indexes (bitmap, MinHash, ANN, FM, sparse), kept row by
    // row; copies share their frozen layers. ----
    index::TableIndexes indexes;

    // The table's own staged writes.
    TableStaging staged;
    // Shared sink: the id the staged writes are logged under, 0 before one is
    // taken. Private sink: the next standalone id, 0 once they are used up.
    uint64_t txn_id = 0;

    // Commit machinery. Copies share the commit lock and the epoch sequencer.
    CommitSink commit_sink;
    std::shared_ptr<TableCommitMutex> commit_lock = std::make_shared<TableCommitMutex>();
    std::shared_ptr<CommitVisibility> epoch_state = std::make_shared<CommitVisibility>(0);

    // Shared services.
    RunPageCaches page_caches;
    // The database's table-level access check; none: the handle that
    // mounted the table supplied none.
    std::shared_ptr<const DefaultTableAuthChecker> auth_checker;
    // Runs whose digests were checked once: later opens of the same file skip
    // reading it in full, so a read that opens the table's runs stays cheap.
    std::shared_ptr<ValidatedRuns> validated_runs = std::make_shared<ValidatedRuns>();
    // Runs kept open between reads with what they decoded.
    std::shared_ptr<OpenedRuns> opened_runs = std::make_shared<OpenedRuns>();
    std::shared_ptr<TableResultCache> result_cache;  // none: the table caches no results
    std::shared_ptr<const TableReadHook> read_hook;   // none: nothing vets the table's reads
    // Aggregates answered before, by the caller's key; shared with readers,
    // replaced whole. None: empty.
    std::shared_ptr<const IncrementalAggregateCache> incremental_aggregates;
    // Why primary-key lookups fell back to scans; shared by copies.
    std::shared_ptr<PkLookupCounters> pk_lookup_counters = std::make_shared<PkLookupCounters>();
    // How row-version lookups found their runs; shared by copies.
    std::shared_ptr<RowLookupCounters> row_lookup_counters = std::make_shared<RowLookupCounters>();
    // The view lock-free readers load; shared by copies, a snapshot's own,
    // none in a view's frozen state.
    std::shared_ptr<ReadViewSlot> read_view = std::make_shared<ReadViewSlot>();
    // What is reading the table (snapshots, index builds); shared by copies.
    std::shared_ptr<OperationRegistry> operations = std::make_shared<OperationRegistry>();
    // A snapshot's entry in `operations`; none for the table itself.
    std::shared_ptr<const OperationRegistration> operation;
};

// The state of a table with no rows and no runs under `dir_path`, its
// auto-increment column taken from the schema.
TableEngine make_table_engine(std::string dir_path, uint64_t table_id, std::string name, Schema schema);

// The auto-increment state a schema implies: the first column flagged
// AUTO_INCREMENT, not yet seeded; Absent without one.
AutoIncrement auto_increment_for(const Schema& schema);

// Freezes the memtable, the mutable run and the secondary indexes so that
// copies of the state share their versions.
void freeze_for_sharing(TableEngine& table);

// What a sorted run needs of the table's schema.
RunSchema run_schema_of(const Schema& schema);

}  // namespace rerazuder::core
