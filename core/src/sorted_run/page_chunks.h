#pragma once

// Cutting a run's rows into pages and encoding one column into them with
// its statistics.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/columnar/page_codec.h"
#include "core/src/error.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/type_id.h"
#include "core/src/value.h"

namespace rerazuder::core {

// Rows [start, end) of the run and the row ids of their first and last row,
// and how their page's compressed payload is framed.
struct PageChunk {
    std::size_t start = 0;
    std::size_t end = 0;
    uint64_t first_row_id = 0;
    uint64_t last_row_id = 0;
    PageFraming framing = PageFraming::OneFrame;

    bool operator==(const PageChunk&) const = default;
};

struct ColumnToWrite {
    std::vector<std::vector<uint8_t>> pages;  // codec bytes, one per chunk
    std::vector<PageStat> stats;              // placement fields left 0
    uint16_t column_id = 0;
    uint16_t type_code = 0;
    uint8_t encoding = 0;
};

// `rows_per_page` rows a chunk (1 to kMaxRowsPerPage), the last one
// shorter; an empty run still gets one empty chunk.
std::vector<PageChunk> plan_page_chunks(std::span<const uint64_t> row_ids, std::size_t rows_per_page = kMaxRowsPerPage);
// The same chunks of `rows` rows, whose row ids `row_id_at` gives by
// position (only a chunk's first and last are asked for), each page framed
// as `framing` says.
std::vector<PageChunk> plan_page_chunks(std::size_t rows, const std::function<uint64_t(std::size_t)>& row_id_at,
                                        std::size_t rows_per_page = kMaxRowsPerPage,
                                        PageFraming framing = PageFraming::OneFrame);

// One column's values over a chunk's rows, a pointer per row (null for a
// null row) into values held elsewhere or into `held`, values the source made
// for the chunk (reserved first, so the pointers stay valid). Called for
// several chunks at once from different threads, and for a stretch of a
// chunk's rows too (only the chunk's start and end are read).
using ChunkValues =
    std::function<void(const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs)>;
// A byte-string column's cells over a chunk's rows, a span per row (of null
// data for a null row) into bytes that outlive the encoding: read in place,
// or copied into buffers the source appends to `rooms`, which the caller
// keeps until the page is made. False when the source cannot give them so
// (a cell of another kind), and the chunk is read through its values
// instead. A page written plain from them holds the bytes its values would
// give, and no value is made per cell.
using ChunkBytes = std::function<bool(const PageChunk& chunk, std::vector<std::vector<uint8_t>>& rooms,
                                      std::vector<std::span<const uint8_t>>& cells)>;

// A column of 64-bit slots (has_words_page) over a chunk's rows as each
// row's bits and presence (spans of the chunk's rows); false when the source
// cannot give them so, and the chunk is read through its values instead.
using ChunkWords =
    std::function<bool(const PageChunk& chunk, std::span<uint64_t> bits, std::span<uint8_t> present)>;

// The page of a chunk of such a column, made from its rows' bits and
// presence with `encoding`, and its statistics: the page and statistics its
// values would give.
Result<std::vector<uint8_t>> words_page(const TypeId& type, const PageChunk& chunk, std::span<const uint64_t> bits,
                                        std::span<const uint8_t> present, uint8_t encoding, PageStat& stat);

// The pages and statistics of one column; `encoding` is the codec hint used.
// column_id and type_code are left for the caller. A page is encoded from
// its chunk's values alone, so no copy of the whole column is made.
Result<ColumnToWrite> encode_column_pages(const TypeId& type, const ChunkValues& values,
                                          std::span<const PageChunk> chunks, const ChunkBytes& bytes = {});
// The same pages when the caller knows the encoding the values would be
// given (the dictionary exactly when fewer than half the rows hold distinct
// values): every page is made with it and no value is counted.
Result<ColumnToWrite> encode_column_pages(const TypeId& type, const ChunkValues& values,
                                          std::span<const PageChunk> chunks, uint8_t encoding,
                                          const ChunkBytes& bytes = {});
// Takes a column's pages, in order, as they are made.
using PageSink = std::function<Result<void>(std::span<const uint8_t> page)>;
// The same pages (with `encoding`, when given, as the overload above uses
// it) handed to `sink` in chunk order a few at a time, as many as the
// calling arena runs at once: once the encoding is settled no page is held
// past its hand-on, so a column's pages are never held whole. The column
// returned holds the statistics and the encoding, no page. The failure is
// the first in chunk order, or the sink's.
// A column of 64-bit slots is made from `words` where they are given.
Result<ColumnToWrite> stream_column_pages(const TypeId& type, const ChunkValues& values,
                                          std::span<const PageChunk> chunks, std::optional<uint8_t> encoding,
                                          const ChunkBytes& bytes, const PageSink& sink,
                                          const ChunkWords& words = {});
// Over the values of the whole column in one array.
Result<ColumnToWrite> encode_column_pages(const TypeId& type, std::span<const Value> values,
                                          std::span<const PageChunk> chunks);

}  // namespace rerazuder::core
