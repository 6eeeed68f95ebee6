#pragma once

// The merged read of every row a reader sees: the memtable, the mutable run
// and the sorted runs streamed side by side in ascending row id, each row id
// resolved by the one visibility rule. Of equally new versions the earlier
// store wins: the memtable, then the mutable run, then the runs in
// `run_refs` order. Deleted and TTL-expired rows are left out.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/row.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

class VisibleSource;

// The newest visible, live version of one row id across the stores.
class VisibleWinner {
public:
    VisibleWinner(uint64_t row_id, std::size_t source, std::optional<RunVersion> run_location, VisibleSource* from,
                  const CancellationScope* scope)
        : row_id(row_id), source(source), run_location(std::move(run_location)), from_(from), scope_(scope) {}

    uint64_t row_id;
    // 0 the memtable, 1 the mutable run, 2 + i the i-th entry of `run_refs`.
    std::size_t source;
    std::optional<RunVersion> run_location;  // for a run's version
    // The version's whole row; a run row's cells are decoded only now.
    Result<Row> row() const;
    // The row as the in-memory layer holds it, valid while the table state
    // is; none for a run's version (row() decodes that one).
    const Row* resident_row() const;

private:
    VisibleSource* from_;
    const CancellationScope* scope_;
};

using WinnerVisitor = std::function<Result<void>(const VisibleWinner&)>;

// Every row id with a live newest visible version, ascending, without TTL
// expiry; the first visitor error stops the merge.
Result<void> merge_visible_winners(const TableEngine& table, const SnapshotStamp& at, const CancellationScope* scope,
                                   const WinnerVisitor& visit);

// Sees each visible row for the length of the call: an in-memory row where
// the table's layers hold it, a run row as decoded for this call. A visitor
// that keeps a row copies it. The first error stops the scan.
using VisibleRowVisitor = std::function<Result<void>(const Row&)>;

// `now`: wall-clock nanoseconds since the Unix epoch for the TTL test.
Result<void> scan_visible_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                               const CancellationScope* scope, const VisibleRowVisitor& visit);

Result<std::vector<Row>> collect_visible_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                              const CancellationScope* scope = nullptr);

// The visible rows in order without copies of the in-memory ones: those
// point into the table's layers (valid while the state read is), the
// decoded run rows into `decoded`, which keeps them in place.
struct VisibleRowRefs {
    std::vector<const Row*> rows;
    std::deque<Row> decoded;
};

// collect_visible_rows, as references.
Result<VisibleRowRefs> collect_visible_row_refs(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                                const CancellationScope* scope = nullptr);

// Sees the visible rows in order, up to kVisibleRowBlock at a time, each
// valid for the length of the call: the in-memory ones where the table's
// layers hold them, the run rows as decoded for this block. A reader that
// turns rows into columns keeps no list of every row, yet still has a few
// rows ahead of the one it reads.
inline constexpr std::size_t kVisibleRowBlock = 256;
using VisibleRowBlockVisitor = std::function<Result<void>(std::span<const Row* const>)>;

Result<void> scan_visible_row_blocks(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                     const CancellationScope* scope, const VisibleRowBlockVisitor& visit);

// Keeps a row when it returns true; its error ends the collection.
using VisibleRowFilter = std::function<Result<bool>(const Row&)>;

// collect_visible_rows, then only the rows `keep` keeps (every row when it
// is empty), in their order; the scope, when given, is polled through the
// scan and over the filtered rows.
Result<std::vector<Row>> collect_matching_rows(const TableEngine& table, const SnapshotStamp& at, int64_t now,
                                               const VisibleRowFilter& keep,
                                               const CancellationScope* scope = nullptr);

// collect_visible_rows at the current wall-clock time.
Result<std::vector<Row>> collect_visible_rows_now(const TableEngine& table, const SnapshotStamp& at);

// Polls the scope on the first item and every 256th after it.
Result<void> cancellation_status(const CancellationScope* scope, uint64_t item);

}  // namespace rerazuder::core
