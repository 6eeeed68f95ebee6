#pragma once

// What the commit's constraint steps share: a copy of every table's
// constraints taken once per catalog install (ConstraintTables), and the rows they read at the
// transaction's snapshot, each table scanned at most once per commit. The
// copies are read without the catalog lock, so no catalog writer waits on a
// commit's scans; rows staged by the commit are never written into the
// cached lists.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/src/column_map.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/database/database_core.h"
#include "core/src/database/constraint_tables.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/read_point.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// The rows of one table visible at the snapshot, shared and never changed.
using SnapshotRows = std::shared_ptr<const std::vector<Row>>;

// The (table id, row id) of every existing row the write set deletes or
// replaces by an update: such a row no longer counts with its old image.
std::set<std::pair<std::uint64_t, std::uint64_t>> replaced_rows(std::span<const StagedWrite> writes);

// The key a referencing row holds under `fk`: its referencing columns'
// values encoded as the referenced columns' key; none when a column is
// absent or Null (such a row refers to nothing) or the lists' lengths differ.
std::optional<std::vector<std::uint8_t>> referencing_key(const ForeignKey& fk, const ColumnMap& row);
std::optional<std::vector<std::uint8_t>> referencing_key(std::span<const std::uint16_t> columns,
                                                         std::span<const std::uint16_t> ref_columns,
                                                         const ColumnMap& row);

// The key a referenced row offers under `fk`; none when a column is absent
// or Null.
std::optional<std::vector<std::uint8_t>> referenced_key(const ForeignKey& fk, const ColumnMap& row);

class ConstraintContext {
public:
    // None when no table that is not dropped has a unique, foreign-key or
    // check constraint: the commit then has nothing to enforce.
    static std::optional<ConstraintContext> build(const DatabaseCore& core, const SnapshotStamp& snapshot,
                                                  const CancellationScope* cancel);

    // In catalog order.
    const std::vector<TableInfo>& tables() const { return *tables_; }
    // The first table with the id; none for a dropped or unknown table,
    // whose writes the constraint steps pass over.
    const TableInfo* table(std::uint64_t table_id) const;
    const CancellationScope* cancel() const { return cancel_; }

    // The row as it stood at the snapshot; none when no version is visible
    // there. NotFound "table id {} not mounted".
    Result<std::optional<ColumnMap>> row_at_snapshot(std::uint64_t table_id, std::uint64_t row_id) const;

    // Every row of the table visible at the snapshot; the second call for a
    // table returns the first call's list. NotFound "table id {} not
    // mounted"; the scan's errors pass through and nothing is cached.
    Result<SnapshotRows> table_rows_at_snapshot(std::uint64_t table_id);

private:
    ConstraintContext(const DatabaseCore& core, const SnapshotStamp& snapshot, const CancellationScope* cancel,
                      ConstraintTableList tables)
        : core_(&core), snapshot_(snapshot), cancel_(cancel), tables_(std::move(tables)) {}

    const DatabaseCore* core_;
    SnapshotStamp snapshot_;
    const CancellationScope* cancel_;
    // Never null.
    ConstraintTableList tables_;
    std::map<std::uint64_t, SnapshotRows> rows_;
};

}  // namespace rerazuder::core
