#pragma once

// The commit's preparation of its write set before the sequencer: updates
// normalized into a delete and an insert, row ids handed out to inserts with
// their rows checked against the schema, the before-image of every delete
// located at the snapshot, and the row ids reported back to the caller.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "core/src/commit/commit_records.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/database/database_core.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_writes.h"

namespace rerazuder::core {

// Every Update becomes a Delete of its row followed by an Insert of its
// cells (its changed columns are dropped); other writes are kept as they
// are, in order.
Result<std::vector<StagedWrite>> normalize_updates(std::vector<StagedWrite> writes, const CancellationScope* cancel);

// Per table (write positions grouped by table id, the table locked once per
// group): an Insert's cells are validated against the schema and given a
// fresh row id; a Delete's row as visible at `snapshot` becomes its
// before-image. written_table_not_mounted's refusal, the schema's refusal, Full
// "row-id namespace exhausted", Other "transaction contains an unnormalized
// update during row preparation". Row ids taken before a failure are not
// given back. The inserts of `spilled_tables` are left alone: their rows are
// in the tables' staged runs. The cells of the inserts prepared move into
// their rows: the write set keeps its ops, row ids and table ids only.
Result<PreparedWrites> prepare_rows(const DatabaseCore& core, std::span<StagedWrite> writes,
                                    const SnapshotStamp& snapshot, const CancellationScope* cancel,
                                    const std::set<std::uint64_t>& spilled_tables = {});

// A table's staged run as the inserted row ids see it: the run's row ids in
// row order, as its keys hold them (a load's as one stretch, not a list
// beside its rows), and, per insert of the table left in the write list, in
// write order, how many of them it stands for (write_large_inserts merges
// each stretch of the inserts it covered into one). No stretches: each
// insert stands for one row.
struct RunRowIds {
    // Outlives the ids.
    const RunRowKeys* rows = nullptr;
    std::vector<std::size_t> stretches;
};

// Per table, the row ids of its prepared inserts in their order: what
// collect_inserted_row_ids needs of them once the rows have moved on.
std::map<std::uint64_t, std::vector<std::uint64_t>> prepared_row_ids(const PreparedWrites& prepared);

// A stretch of inserts of one table with no insert of another table between
// them, in the write list: what the inserted row ids need of the list, kept
// once the list is given up.
struct InsertStretch {
    std::uint64_t table_id = 0;
    std::size_t inserts = 0;

    friend bool operator==(const InsertStretch&, const InsertStretch&) = default;
};

// The write list's inserts as maximal stretches, in write order.
std::vector<InsertStretch> insert_stretches_of(std::span<const StagedWrite> writes);

// The row ids of the inserts, in write order; an insert of a table in
// `run_row_ids` takes the next of that table's run rows (as many as it
// stands for), any other the next of its table's `prepared` ids.
std::vector<std::uint64_t> collect_inserted_row_ids(
    std::span<const InsertStretch> inserts, const std::map<std::uint64_t, std::vector<std::uint64_t>>& prepared,
    const std::map<std::uint64_t, RunRowIds>& run_row_ids = {});

}  // namespace rerazuder::core
