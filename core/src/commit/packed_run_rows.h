#pragma once

// A staged run's rows kept in the one form the log needs them in: each row
// encoded as Row::encode writes it, the rows cut into SpilledRows records of
// at most kSpilledChunkLimit bytes as they are appended (a record is a u64
// row count and its rows, as Row::encode_list writes them). The run file is
// written from these bytes and the records are handed to the log as they
// are, with the commit epoch written into each row in place: a large load's
// rows are encoded once, and a row costs its encoded bytes instead of a
// node of cells.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/sorted_run/run_row_source.h"
#include "core/src/value.h"
#include "platform/src/binary_codec.h"

namespace rerazuder::core {

struct Cell;

// The encoded bytes of one SpilledRows record (24 MiB).
inline constexpr std::uint64_t kSpilledChunkLimit = 25'165'824;

// Whether `cells` are ascending by column id, each once: a row's cells as
// its encoding lists them (append_cells), which a load's rows mostly are.
bool cells_in_row_order(std::span<const Cell> cells);

class PackedRunRows {
public:
    PackedRunRows() = default;
    PackedRunRows(PackedRunRows&&) noexcept = default;
    PackedRunRows& operator=(PackedRunRows&&) noexcept = default;
    PackedRunRows(const PackedRunRows&) = default;
    PackedRunRows& operator=(const PackedRunRows&) = default;

    static PackedRunRows of(std::span<const Row> rows);

    // Room for `rows` rows' places: a large load's are not grown by doubling
    // beside its staged rows.
    void reserve(std::size_t rows) { locations_.reserve(rows); }

    // Appends `row` encoded. A row too large for a record alone is kept in
    // a record of its own: the run still holds it, and the log refuses it
    // (oversized_record).
    void append(const Row& row);
    // Appends the row of `cells` (ascending by column id, each once) with id
    // `row_id`, commit epoch 0 and not deleted, encoded as Row::encode
    // writes that row: a load's staged cells are encoded where they are
    // instead of being moved into a row first.
    void append_cells(std::uint64_t row_id, std::span<const Cell> cells);

    std::size_t size() const { return locations_.size(); }
    std::uint64_t row_id(std::size_t row) const;

    void set_row_id(std::size_t row, std::uint64_t row_id);
    // Row i's id set to `first` + i, for every row: a run's rows in one pass.
    void set_row_ids(std::uint64_t first);
    // Every row's commit epoch.
    void set_committed_epoch(std::uint64_t epoch);

    // Row `row` decoded.
    Row row(std::size_t row) const;
    std::uint64_t committed_epoch(std::size_t row) const;
    bool deleted(std::size_t row) const;
    // As RunRowSource::heads: rows [start, end)'s row ids, commit epochs and
    // deleted flags, read from their encodings in one pass.
    void heads(std::size_t start, std::size_t end, const RowHeads& out) const;
    // As RunRowSource::cells: per row of [start, end) its value of
    // `column_id` decoded into `held`, or null when the row has none.
    void column_cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>& held,
                      std::vector<const Value*>& refs) const;
    // As RunRowSource::byte_cells: per row its byte string of `column_id`
    // read in place from its encoding; false at a cell of another kind.
    bool column_byte_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                           std::vector<std::span<const std::uint8_t>>& cells) const;
    // The column ids the rows carry, ascending, each once.
    const std::vector<std::uint16_t>& column_ids() const { return column_ids_; }

    // The records in row order, each with its exact length; a record before
    // `records_before_oversized()` is within kSpilledChunkLimit.
    std::size_t record_count() const { return records_.size(); }
    std::uint64_t record_length(std::size_t record) const { return record_bytes(record).size(); }
    // The record length of the first row too large for a record alone, 0
    // when every row fits one; the records before it are those the log may
    // count before refusing it.
    std::uint64_t oversized_record() const { return oversized_record_; }
    std::size_t records_before_oversized() const { return records_before_oversized_; }
    // Hands each row to `visit`, decoded, in order, freeing each record's
    // bytes once its rows are handed on: the rows are then held once, not
    // beside their encoding. Leaves no row.
    void drain(const std::function<void(Row&&)>& visit);
    // Moves the records' bytes out: the rows are unreadable afterwards.
    std::vector<std::vector<std::uint8_t>> take_records();
    bool taken() const { return taken_; }

    friend bool operator==(const PackedRunRows& a, const PackedRunRows& b);

private:
    struct Record {
        std::vector<std::uint8_t> bytes;
        std::uint64_t rows = 0;
    };
    struct Location {
        std::uint32_t record = 0;
        std::uint32_t offset = 0;
    };

    // Appends a row that `encode` writes onto a writer, of the column ids
    // `columns` (ascending, each once).
    template <class Encode, class Columns>
    void append_encoded(Encode encode, const Columns& columns);

    std::span<const std::uint8_t> encoded(std::size_t row) const;
    // Where row `row`'s encoding ends in `record`, its record's bytes: where
    // the next row of the record starts, or at the record's end.
    std::size_t row_end(std::size_t row, std::span<const std::uint8_t> record) const;
    // Checks that rows [start, end) can be read and calls visit(row,
    // offset, record bytes) for each, in order.
    template <class Visit>
    void for_each_encoded(std::size_t start, std::size_t end, Visit visit) const;
    // Record `record`'s bytes, the last one's while it fills included (its
    // row count is written when it is sealed).
    std::span<const std::uint8_t> record_bytes(std::size_t record) const;
    // An empty filling writer, its room reserved.
    void begin_filling();
    void start_record();
    // The filling record's bytes moved into its Record, its row count
    // written: before any change to the bytes in place.
    void seal();

    std::vector<Record> records_;
    // The last record's bytes while rows are appended: each row is encoded
    // straight into it, not into a buffer of its own that is then copied.
    std::optional<platform::BinaryWriter> filling_;
    // Where each row's encoding starts.
    std::vector<Location> locations_;
    std::vector<std::uint16_t> column_ids_;
    // Of the last row appended: its column ids, to skip the merge into
    // column_ids_ for rows of the same columns.
    std::vector<std::uint16_t> last_columns_;
    std::uint64_t oversized_record_ = 0;
    std::size_t records_before_oversized_ = 0;
    bool taken_ = false;
};

// The packed rows read as the rows of the run they are written as, a column
// of a page's rows at a time: the load is held encoded while its run is
// written, not as cells beside the encoding.
class PackedRunRowSource final : public RunRowSource {
public:
    // `rows` outlives the source and is not changed while it is read.
    explicit PackedRunRowSource(const PackedRunRows& rows) : rows_(rows) {}

    std::size_t size() const override { return rows_.size(); }
    std::uint64_t row_id(std::size_t row) const override { return rows_.row_id(row); }
    std::uint64_t committed_epoch(std::size_t row) const override { return rows_.committed_epoch(row); }
    bool deleted(std::size_t row) const override { return rows_.deleted(row); }
    void heads(std::size_t start, std::size_t end, const RowHeads& out) const override {
        rows_.heads(start, end, out);
    }
    void cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>& held,
               std::vector<const Value*>& refs) const override {
        rows_.column_cells(start, end, column_id, held, refs);
    }
    bool byte_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                    std::vector<std::span<const std::uint8_t>>& cells) const override {
        return rows_.column_byte_cells(start, end, column_id, cells);
    }

private:
    const PackedRunRows& rows_;
};

}  // namespace rerazuder::core
