#pragma once

// The rows a run is written from, read by position, so that rows held in
// another form than `Row` (a large load's rows kept encoded) are written
// without being turned into rows first. SortedRun::write writes a span of
// rows through the same path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/column_map.h"
#include "core/src/error.h"
#include "core/src/sorted_run/run_records.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/value.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

class ValidatedRuns;

// Where RunRowSource::heads writes a stretch of rows' row ids, commit epochs
// and deleted flags (1 for a deleted row): a span left empty is not read.
struct RowHeads {
    std::span<std::uint64_t> row_ids;
    std::span<std::uint64_t> committed_epochs;
    std::span<std::uint8_t> deleted;
};

// Where RunRowSource::words writes one column's cells of a stretch of rows:
// per row the 64 bits of its cell of `kind` (Int64 or Float64) and whether
// it holds one (0 for a row without the column or holding a null); both
// spans hold the stretch's rows.
struct ColumnWords {
    std::uint16_t column_id = 0;
    ValueKind kind = ValueKind::Int64;
    std::span<std::uint64_t> bits;
    std::span<std::uint8_t> present;
};

// Read from several threads at once: every member is const and must be safe
// to call concurrently.
class RunRowSource {
public:
    virtual ~RunRowSource() = default;

    virtual std::size_t size() const = 0;
    virtual std::uint64_t row_id(std::size_t row) const = 0;
    virtual std::uint64_t committed_epoch(std::size_t row) const = 0;
    virtual bool deleted(std::size_t row) const = 0;
    // Per row of [start, end), in order, its row id, commit epoch and
    // deleted flag, each into its span of `out` unless that span is empty; a
    // span given holds end - start. The writer reads these a stretch at a
    // time; by default through the calls above, a row at a time.
    virtual void heads(std::size_t start, std::size_t end, const RowHeads& out) const;
    // Appends to `refs`, per row of [start, end), its cell of `column_id` or
    // null when it has none. Values the source makes are kept in `held`,
    // which it reserves first so that the references stay valid.
    virtual void cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>& held,
                       std::vector<const Value*>& refs) const = 0;
    // Appends to `cells`, per row of [start, end), the bytes of its byte
    // string of `column_id` read in place (of null data when it has none or
    // holds a null), bytes that stay while the source does. False when the
    // source holds no such bytes or a cell is of another kind: the caller
    // reads those rows through cells() instead.
    virtual bool byte_cells(std::size_t /*start*/, std::size_t /*end*/, std::uint16_t /*column_id*/,
                            std::vector<std::span<const std::uint8_t>>& /*cells*/) const {
        return false;
    }
    // Per row of [start, end), the cells of each of `columns` (ascending by
    // column id, each once) as their bits, the rows read once for all of
    // them: a load's numbers are written with no value made per cell. False
    // when the source holds no such bits or a cell is of another kind than
    // its column's: the caller reads those rows through cells() instead. An
    // empty stretch of no columns answers whether the source gives bits.
    virtual bool words(std::size_t /*start*/, std::size_t /*end*/, std::span<const ColumnWords> /*columns*/) const {
        return false;
    }
    // The same cells, those whose bytes cannot be read in place (rows held
    // compressed) copied into buffers appended to `rooms`, which the caller
    // keeps while it reads the cells: a page of byte strings is then made
    // from their bytes, with no value made per cell. By default byte_cells.
    // About how many bytes the rows hold, encoded, when the source knows:
    // the writer then judges whether a run's pages may be held whole.
    virtual std::optional<std::uint64_t> encoded_bytes() const { return std::nullopt; }
    virtual bool copied_byte_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                                   std::vector<std::vector<std::uint8_t>>& /*rooms*/,
                                   std::vector<std::span<const std::uint8_t>>& cells) const {
        return byte_cells(start, end, column_id, cells);
    }
};

// The cell of `column_id` among a row's `cells`, or null when it has none.
// `at` is where the row before held it, tried first (the rows of a run mostly
// hold the same columns), and is left where this row holds it.
inline const Value* cell_of(const ColumnMap& cells, std::uint16_t column_id, std::size_t& at) {
    if (at < cells.size() && cells.begin()[static_cast<std::ptrdiff_t>(at)].first == column_id) {
        return &cells.begin()[static_cast<std::ptrdiff_t>(at)].second;
    }
    const auto cell = cells.find(column_id);
    if (cell == cells.end()) return nullptr;
    at = static_cast<std::size_t>(cell - cells.begin());
    return &cell->second;
}

// A span of rows as a source.
class RowSpanSource final : public RunRowSource {
public:
    explicit RowSpanSource(std::span<const Row> rows) : rows_(rows) {}

    std::size_t size() const override { return rows_.size(); }
    std::uint64_t row_id(std::size_t row) const override { return rows_[row].row_id.value; }
    std::uint64_t committed_epoch(std::size_t row) const override { return rows_[row].committed_epoch; }
    bool deleted(std::size_t row) const override { return rows_[row].deleted; }
    void cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>& held,
               std::vector<const Value*>& refs) const override;

private:
    std::span<const Row> rows_;
};

// SortedRun::write of the source's rows: the same file for the same rows.
Result<RunHeader> write_run_rows(RunOutput output, const RunWriteOptions& options, const RunRowSource& rows,
                                 std::span<const std::optional<types::HlcTimestamp>> commit_hlcs = {});

// The same into a new file `in`, then recorded in `verified` as verified for
// table `table_id`: the writer digested the very bytes it put in the file, so
// an open by this process that finds the run there need not read them all
// again. A later open of the database starts a set of its own and verifies
// the run in full. A file whose status cannot be taken is not recorded.
Result<RunHeader> write_verified_run_rows(const RunFileIn& in, const RunWriteOptions& options,
                                          const RunRowSource& rows,
                                          std::span<const std::optional<types::HlcTimestamp>> commit_hlcs,
                                          ValidatedRuns& verified, std::uint64_t table_id);

}  // namespace rerazuder::core
