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
#include <utility>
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
// held, so the build copies none of them), any other kept here: a whole row,
// or a read row's build cells kept side by side in one array, so reading a
// run's rows allocates nothing per row. `columns`: the cells the build reads
// of each row, which its memory is sized by (every cell when none are
// given).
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
        entries_.push_back(Entry{&kept_.back(), RowId{}, 0, 0, 0, false});
    }
    void push_back_resident(const Row& row) { entries_.push_back(Entry{&row, RowId{}, 0, 0, 0, false}); }
    // A row read as its cells: its id, epoch and deletion now, then each of
    // its cells with add_cell.
    void push_back_cells(RowId row_id, std::uint64_t epoch, bool deleted) {
        entries_.push_back(Entry{nullptr, row_id, epoch, cells_.size(), 0, deleted});
    }
    void add_cell(std::uint16_t column, Value value) {
        cells_.emplace_back(column, std::move(value));
        ++entries_.back().cell_count;
    }
    // Room for `count` rows, `celled` of them kept as a cell of every build
    // column.
    void reserve(std::size_t count, std::size_t celled) {
        entries_.reserve(count);
        cells_.reserve(std::min(celled, count) * columns_.size());
    }
    void clear() {
        entries_ = {};
        cells_ = {};
        kept_.clear();
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The columns the build reads; none: every cell.
    const std::vector<std::uint16_t>& columns() const { return columns_; }
    // Whether a cell of the column is one the build reads.
    bool reads(std::uint16_t column) const {
        return columns_.empty() || std::find(columns_.begin(), columns_.end(), column) != columns_.end();
    }

    // Each row in order, as a Row valid for the call only: a row kept as
    // its cells lends them to one Row, which gives them back after the
    // call, so the walk is not const though the rows read the same before
    // and after. Stops at the first failure, which it returns.
    template <class Visit>
    Result<void> for_each(Visit&& visit) {
        Row lent;
        for (const Entry& entry : entries_) {
            if (entry.row != nullptr) {
                if (auto visited = visit(*entry.row); !visited) return visited;
                continue;
            }
            const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(entry.first_cell);
            const auto last = first + static_cast<std::ptrdiff_t>(entry.cell_count);
            lent.row_id = entry.row_id;
            lent.committed_epoch = entry.epoch;
            lent.deleted = entry.deleted;
            lent.columns.clear();
            for (auto cell = first; cell != last; ++cell) lent.columns.try_emplace(cell->first, std::move(cell->second));
            auto visited = visit(std::as_const(lent));
            for (auto cell = first; cell != last; ++cell) {
                if (auto back = lent.columns.find(cell->first); back != lent.columns.end()) {
                    cell->second = std::move(back->second);
                }
            }
            if (!visited) return visited;
        }
        return {};
    }

private:
    // A row held whole (resident or kept), or else one kept as its cells:
    // cells_[first_cell, first_cell + cell_count).
    struct Entry {
        const Row* row = nullptr;
        RowId row_id;
        std::uint64_t epoch = 0;
        std::size_t first_cell = 0;
        std::uint32_t cell_count = 0;
        bool deleted = false;
    };
    std::vector<std::uint16_t> columns_;
    std::vector<Entry> entries_;
    // Lent out and taken back within one for_each.
    std::vector<std::pair<std::uint16_t, Value>> cells_;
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
                                      BuildRows& rows, BuildProgressContext& progress);

}  // namespace rerazuder::core
