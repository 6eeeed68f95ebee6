#pragma once

// An index built apart from the table it indexes: the build phase of an
// online index build files the visible rows of a pinned snapshot into a
// private index set holding only the one new definition, and hands back the
// index it made. The table's own indexes are never touched; the result
// stays hidden until publication installs it.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/index/learned_range/learned_range_snapshot.h"
#include "core/src/index/table_indexes.h"
#include "core/src/jobs/build_progress.h"
#include "core/src/row.h"
#include "core/src/schema/index_def.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

struct BuiltIndex {
    std::uint16_t column_id = 0;
    IndexKind kind{};
    // The one index of a kind kept in memory, in its kind's slot.
    index::TableIndexes indexes;
    // The model of a kind built whole from the run.
    std::optional<ColumnLearnedRangeSnapshot> learned_range;
};

// The columns a build of `definition` reads of each row: the indexed one
// and the one its predicate tests.
std::vector<std::uint16_t> build_columns(const Schema& schema, const IndexDef& definition);

// The rows a build reads, one per row id in ascending order: an in-memory
// row where the table's layers hold it (valid while the table state read is
// held, so the build copies none of them), any other kept here. `columns`:
// the cells the build reads of each row, which its memory is sized by
// (every cell when none are given).
class BuildRows {
public:
    BuildRows() = default;
    explicit BuildRows(std::vector<std::uint16_t> columns) : columns_(std::move(columns)) {}
    // A move keeps the kept rows where they are; a copy would point at the
    // original's.
    BuildRows(BuildRows&&) = default;
    BuildRows& operator=(BuildRows&&) = default;
    BuildRows(const BuildRows&) = delete;
    BuildRows& operator=(const BuildRows&) = delete;

    void push_back(Row row) {
        kept_.push_back(std::move(row));
        rows_.push_back(&kept_.back());
    }
    void push_back_resident(const Row& row) { rows_.push_back(&row); }
    void reserve(std::size_t count) { rows_.reserve(count); }
    void clear() {
        rows_ = {};
        kept_.clear();
    }

    std::span<const Row* const> rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    // The columns the build reads; none: every cell.
    const std::vector<std::uint16_t>& columns() const { return columns_; }
    // Whether a cell of the column is one the build reads.
    bool reads(std::uint16_t column) const {
        return columns_.empty() || std::find(columns_.begin(), columns_.end(), column) != columns_.end();
    }

private:
    std::vector<std::uint16_t> columns_;
    std::vector<const Row*> rows_;
    std::deque<Row> kept_;
};

// The row as a build needs it: its id, epoch and deletion, and only the
// cells of `columns`, so a build holds a fraction of each row.
Row build_row(const Row& row, std::span<const std::uint16_t> columns);

// Files every row that is not deleted and passes the definition's predicate
// (ascending row ids; encrypted columns keyed as the table keys them) into
// the one index; progress every 256 rows and at the end, the job's
// cancellation polled per row and inside ANN inserts. Rows whose value does
// not suit the index are left out, by the same acceptance per-row
// maintenance applies.
Result<BuiltIndex> build_hidden_index(const TableEngine& table, const IndexDef& definition,
                                      const BuildRows& rows, BuildProgressContext& progress);

}  // namespace rerazuder::core
