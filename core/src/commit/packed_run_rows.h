#pragma once

// A staged run's rows kept in the one form the log needs them in: each row
// encoded as Row::encode writes it, the rows cut into SpilledRows records of
// at most kSpilledChunkLimit bytes as they are appended (a record is a u64
// row count and its rows, as Row::encode_list writes them). The run file is
// written from these bytes and the records are handed to the log one at a
// time, with the row ids and the commit epoch written into each row: a large
// load's rows are encoded once, and a row costs its encoded bytes instead of
// a node of cells.
//
// A record's rows are held in blocks of about kPackedBlockBytes. A block
// once full is compressed (LZ4, on a thread of the rows' own while the next
// rows are appended) and read back by decompressing it where its rows are
// read, a block at a time: a load's rows are then held at a fraction of
// their encoded bytes (a narrow load's under a third) from staging to the
// log. A change of every row's id or epoch is kept beside a compressed
// block and written into its rows as it is read. Rows whose staged cells
// were freed as they were packed may be kept plain instead, a record a
// block (keep_blocks_plain).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/sorted_run/run_row_source.h"
#include "core/src/value.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

struct Cell;

// The encoded bytes of one SpilledRows record (24 MiB).
inline constexpr std::uint64_t kSpilledChunkLimit = 25'165'824;
// The rows' bytes a block holds before it is compressed (512 KiB): small
// against the record, so that a reader of a few rows decompresses little
// and a reader's scratch stays small, large against LZ4's 64 KiB window.
inline constexpr std::size_t kPackedBlockBytes = std::size_t{512} << 10;

// Whether `cells` are ascending by column id, each once: a row's cells as
// its encoding lists them (append_cells), which a load's rows mostly are.
bool cells_in_row_order(std::span<const Cell> cells);

class PackedRunRows {
public:
    PackedRunRows();
    PackedRunRows(PackedRunRows&&) noexcept;
    PackedRunRows& operator=(PackedRunRows&&) noexcept;
    PackedRunRows(const PackedRunRows& other);
    PackedRunRows& operator=(const PackedRunRows& other);
    ~PackedRunRows();

    static PackedRunRows of(std::span<const Row> rows);

    // Room for `rows` rows' places: a large load's are not grown by doubling
    // beside its staged rows.
    void reserve(std::size_t rows) { offsets_.reserve(rows); }

    // Before any row: the rows are kept plain, not compressed, each record
    // in one block that the log then takes as the record itself. For rows
    // packed from staged cells freed as they are packed, which held the
    // rows at least twice their encoded bytes: compressing such rows lowers
    // no peak the load has not passed already, and cost the run's writer
    // and the log a decompression of every block, and the log a record's
    // fresh room and a copy of it.
    void keep_blocks_plain();

    // Appends `row` encoded. A row too large for a record alone is kept in
    // a record of its own: the run still holds it, and the log refuses it
    // (oversized_record).
    void append(const Row& row);
    // Appends the row of `cells` (ascending by column id, each once) with id
    // `row_id`, commit epoch 0 and not deleted, encoded as Row::encode
    // writes that row: a load's staged cells are encoded where they are
    // instead of being moved into a row first.
    void append_cells(std::uint64_t row_id, std::span<const Cell> cells);

    std::size_t size() const { return row_count_; }
    std::uint64_t row_id(std::size_t row) const;

    void set_row_id(std::size_t row, std::uint64_t row_id);
    // Row i's id set to `first` + i, for every row: a run's rows in one pass.
    void set_row_ids(std::uint64_t first);
    // Every row's commit epoch.
    void set_committed_epoch(std::uint64_t epoch);

    // Waits for the blocks handed over to be compressed: every reader and
    // every change calls it first, from any thread.
    void settle() const;

    // Row `row` decoded.
    Row row(std::size_t row) const;
    std::uint64_t committed_epoch(std::size_t row) const;
    bool deleted(std::size_t row) const;
    // As RunRowSource::heads: rows [start, end)'s row ids, commit epochs and
    // deleted flags, read from their encodings in one pass (a compressed
    // block's ids and epochs, when set for every row, without reading it).
    void heads(std::size_t start, std::size_t end, const RowHeads& out) const;
    // As RunRowSource::cells: per row of [start, end) its value of
    // `column_id` decoded into `held`, or null when the row has none.
    void column_cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>& held,
                      std::vector<const Value*>& refs) const;
    // As RunRowSource::byte_cells: per row its byte string of `column_id`
    // read in place from its encoding; false at a cell of another kind, and
    // for rows of a compressed block (whose bytes are the reader's scratch).
    // With `rooms`, a compressed block's cells are copied into a buffer of
    // their own appended to it (their bytes and no more), and read too.
    bool column_byte_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                           std::vector<std::span<const std::uint8_t>>& cells,
                           std::vector<std::vector<std::uint8_t>>* rooms = nullptr) const;
    // As RunRowSource::words.
    bool column_words(std::size_t start, std::size_t end, std::span<const ColumnWords> columns) const;
    // The column ids the rows carry, ascending, each once.
    const std::vector<std::uint16_t>& column_ids() const { return column_ids_; }

    // The records in row order, each with its exact length; a record before
    // `records_before_oversized()` is within kSpilledChunkLimit.
    std::size_t record_count() const { return records_.size(); }
    // Every record's length.
    std::uint64_t encoded_bytes() const;
    std::uint64_t record_length(std::size_t record) const { return records_.at(record).length; }
    // The record length of the first row too large for a record alone, 0
    // when every row fits one; the records before it are those the log may
    // count before refusing it.
    std::uint64_t oversized_record() const { return oversized_record_; }
    std::size_t records_before_oversized() const { return records_before_oversized_; }
    // Hands each row to `visit`, decoded, in order, freeing each block's
    // bytes once its rows are handed on: the rows are then held once, not
    // beside their encoding. Leaves no row.
    void drain(const std::function<void(Row&&)>& visit);
    // Every record made one plain block of the record's bytes, its blocks
    // decompressed once into it and freed as they go, as if the rows had
    // been kept plain (keep_blocks_plain): the run's writer then reads every
    // column in place instead of decompressing each block once a column,
    // and the log takes each record as it is. The rows are held at their
    // encoded bytes from then on.
    void unpack_records();
    // Record `record`'s bytes as the log takes them, its blocks freed as
    // their bytes are written into it (a few blocks' room at a time is
    // filled): the record is not held beside the blocks it is made of. The
    // rows are unreadable from the first record taken on, and each record
    // is taken once; the rows' places go with the last.
    std::vector<std::uint8_t> take_record(std::size_t record);
    // Every record taken, in order.
    std::vector<std::vector<std::uint8_t>> take_records();
    bool taken() const { return taken_; }

    friend bool operator==(const PackedRunRows& a, const PackedRunRows& b);

private:
    // Room in pages of its own, handed back to the system when freed: a
    // compressed block is freed as the log takes its rows, while the heap
    // would keep it resident until a trim.
    template <class T>
    struct OwnPages {
        using value_type = T;
        OwnPages() = default;
        template <class U>
        OwnPages(const OwnPages<U>&) {}
        T* allocate(std::size_t n) { return static_cast<T*>(allocate_own_pages(n * sizeof(T))); }
        void deallocate(T* at, std::size_t n) noexcept { free_own_pages(at, n * sizeof(T)); }
        friend bool operator==(const OwnPages&, const OwnPages&) { return true; }
    };
    // std::bad_alloc when the system has no pages to give.
    static void* allocate_own_pages(std::size_t bytes);
    static void free_own_pages(void* at, std::size_t bytes) noexcept;
    using CompressedBytes = std::vector<std::uint8_t, OwnPages<std::uint8_t>>;

    // Rows [first_row, first_row + rows) of one record. Its bytes are the
    // writer's while it is the one filled, `plain` once sealed until it is
    // compressed into `packed` (u32 size and an LZ4 block) and after a
    // change in place; `packed` empty means plain.
    struct Block {
        std::size_t first_row = 0;
        std::size_t rows = 0;
        std::uint64_t bytes = 0;
        std::vector<std::uint8_t> plain;
        CompressedBytes packed;
        // For a compressed block: row i of the block has id ids_from + i
        // and commit epoch `epoch`, whatever its bytes hold (set when it is
        // sealed if its bytes say so, or by a change of every row).
        std::optional<std::uint64_t> ids_from;
        std::optional<std::uint64_t> epoch;
    };
    struct Record {
        std::size_t first_block = 0;
        std::uint64_t rows = 0;
        // Its row count and its rows' bytes.
        std::uint64_t length = 8;
    };
    // The blocks being compressed on a thread of their own.
    class Sealing;

    // Appends a row that `encode` writes onto a writer, of the column ids
    // `columns` (ascending, each once).
    template <class Encode, class Columns>
    void append_encoded(Encode encode, const Columns& columns);

    // The block holding row `row`.
    std::size_t block_of(std::size_t row) const;
    std::size_t block_end(std::size_t block) const;
    std::size_t record_end_block(std::size_t record) const;
    // Room a reader decompresses blocks into, one after the other.
    class Scratch {
    public:
        std::span<std::uint8_t> room(std::size_t bytes);

    private:
        std::unique_ptr<std::uint8_t[]> bytes_;
        std::size_t size_ = 0;
    };
    // Block `block`'s bytes: in place when plain, else decompressed into
    // `scratch`, with its ids and epoch written in unless `with_heads` is
    // false (a reader of cells alone).
    std::span<const std::uint8_t> block_bytes(std::size_t block, Scratch& scratch, bool with_heads = true) const;
    // Where row `row` of `block`, whose bytes are `bytes`, ends.
    std::size_t row_end(std::size_t block, std::size_t row, std::span<const std::uint8_t> bytes) const;
    // Checks that rows [start, end) can be read and calls visit(row,
    // offset, block bytes, end of the row) for each, in order.
    template <class Visit>
    void for_each_encoded(std::size_t start, std::size_t end, Visit visit) const;
    // A block's ids and epoch written into its rows' `bytes`.
    void write_heads(const Block& block, std::span<std::uint8_t> bytes) const;
    // The filling block's bytes moved into its Block, plain: before any
    // change to the bytes in place.
    void seal();
    // The filling block, `bytes` (all but a row that moved on), sealed and
    // handed to a worker to compress; dropped when it holds no row.
    void seal_full(std::vector<std::uint8_t> bytes);
    // A compressed block plain again, its ids and epoch written in.
    void unpack_block(std::size_t block);
    // Record `record`'s bytes made from its blocks, which are freed.
    std::vector<std::uint8_t> record_bytes(std::size_t record);
    // The room a block is filled in: a plain one is its record's.
    std::size_t block_room() const;
    void start_block();
    void start_record();
    void check_readable(const char* what) const;

    std::vector<Record> records_;
    std::vector<std::unique_ptr<Block>> blocks_;
    // The last block's bytes while rows are appended: each row is encoded
    // straight into it, not into a buffer of its own that is then copied.
    std::optional<platform::BinaryWriter> filling_;
    // Where each row's encoding starts in its block; freed once every
    // record is taken.
    std::vector<std::uint32_t> offsets_;
    std::size_t row_count_ = 0;
    std::size_t records_taken_ = 0;
    std::vector<std::uint16_t> column_ids_;
    // Of the last row appended: its column ids, to skip the merge into
    // column_ids_ for rows of the same columns.
    std::vector<std::uint16_t> last_columns_;
    std::uint64_t oversized_record_ = 0;
    std::size_t records_before_oversized_ = 0;
    // Whether a row appended is deleted: a load's rows are not, and their
    // deleted flags are then known without reading them.
    bool any_deleted_ = false;
    // Whether the last block was sealed full (and handed to be compressed)
    // rather than by a change in place.
    bool sealed_full_ = false;
    bool taken_ = false;
    bool keep_plain_ = false;
    // Last: destroyed first, waiting for its workers before the blocks go.
    std::unique_ptr<Sealing> sealing_;
};

// The packed rows read as the rows of the run they are written as, a column
// of a page's rows at a time: the load is held encoded while its run is
// written, not as cells beside the encoding. Made once the rows are settled.
class PackedRunRowSource final : public RunRowSource {
public:
    // `rows` outlives the source and is not changed while it is read.
    explicit PackedRunRowSource(const PackedRunRows& rows) : rows_(rows) { rows_.settle(); }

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
    bool words(std::size_t start, std::size_t end, std::span<const ColumnWords> columns) const override {
        return rows_.column_words(start, end, columns);
    }
    bool copied_byte_cells(std::size_t start, std::size_t end, std::uint16_t column_id,
                           std::vector<std::vector<std::uint8_t>>& rooms,
                           std::vector<std::span<const std::uint8_t>>& cells) const override {
        return rows_.column_byte_cells(start, end, column_id, cells, &rooms);
    }
    std::optional<std::uint64_t> encoded_bytes() const override { return rows_.encoded_bytes(); }

private:
    const PackedRunRows& rows_;
};

}  // namespace rerazuder::core
