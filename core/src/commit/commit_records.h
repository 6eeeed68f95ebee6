#pragma once

// What a commit writes: its log records, built under the sequencer from the
// normalized write set, and the per-table plan of what is applied to the
// tables once those records are durable. Both walk the writes in order, so
// the tables receive exactly what the log holds.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"
#include "core/src/memtable/row_version.h"
#include "core/src/row.h"
#include "core/src/table/table_writes.h"
#include "core/src/wal/wal_record.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// The compact binary forms a commit logs: a u64 count then the rows, and one
// row alone (the before-image of a deleted row). The one row codec, sized
// exactly before writing; no value fails to encode.
std::vector<std::uint8_t> encode_put_rows(std::span<const Row> rows);
std::vector<std::uint8_t> encode_row_image(const Row& row);
// encode_put_rows of the rows the applied rows carry.
std::vector<std::uint8_t> encode_applied_rows(std::span<const AppliedRow> rows);

namespace apply_op {
// Rows stamped with the commit epoch, as the table takes them (their commit
// time is set when the commit applies them).
struct PutRows {
    std::vector<AppliedRow> rows;
};
struct DeleteRows {
    std::vector<std::uint64_t> row_ids;
};
struct TruncateTable {};
}  // namespace apply_op

using ApplyOp = std::variant<apply_op::PutRows, apply_op::DeleteRows, apply_op::TruncateTable>;

// One written table's operations, in write order.
struct TableApply {
    std::uint64_t table_id = 0;
    std::vector<ApplyOp> ops;
};

struct CommitRecords {
    // The data records, in write order, without the commit markers.
    std::vector<Op> ops;
    // Tables in the order of their first write.
    std::vector<TableApply> plan;
};

// What row preparation leaves: per table, the prepared rows of its inserts
// in write order, already in the form the table takes (so that a table's
// run of consecutive inserts, a whole load, moves into its record and its
// plan as it is); and one slot per normalized write for the row visible at
// the snapshot of a Delete (none when no version was visible). A write set
// without deletes leaves `before_images` empty.
struct PreparedWrites {
    std::map<std::uint64_t, std::vector<AppliedRow>> inserted;
    std::vector<std::optional<RowVersion>> before_images;
};

// Walks the normalized writes once: one Put per maximal group of
// consecutive inserts into one table (rows stamped with `epoch`); per
// maximal group of consecutive deletes of one table a BeforeImage for every
// delete that has one, then one Delete with the group's row ids; a
// TruncateTable per truncate. Refused: a table without a handle (NotFound
// "table {} not prepared"), an insert without its prepared row (Other
// "transaction prepare lost a prebuilt put row"), an Update (Other
// "transaction contains an unnormalized update at the sequencer"). Inserts
// into `spilled_tables` give no record and no operation (their rows are in
// the tables' staged runs), but the table still joins the plan. The
// prepared rows are moved into the records' plan: `prepared` is spent. The
// writes are taken and given back once grouped, before any row is encoded.
Result<CommitRecords> build_commit_records(std::vector<StagedWrite> writes, PreparedWrites& prepared,
                                           const std::map<std::uint64_t, TableHandle>& table_handles,
                                           std::uint64_t epoch, const std::set<std::uint64_t>& spilled_tables = {});

}  // namespace rerazuder::core
