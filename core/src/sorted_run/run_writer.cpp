#include "core/src/sorted_run/sorted_run.h"

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/page_chunks.h"
#include "core/src/sorted_run/pgm_model.h"
#include "core/src/sorted_run/run_assembly.h"
#include "core/src/sorted_run/run_row_source.h"
#include "core/src/sorted_run/validated_runs.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/uuid_text.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kRowIdIndexEpsilon = 64;
// Rows a task reads when the rows are read side by side.
constexpr std::size_t kRowsPerTask = 16384;
// Rows whose heads are held at once while the row-id index is built.
constexpr std::size_t kRowsPerWindow = 16 * kRowsPerTask;

// One column of the run to encode: its id, its type, where its values come
// from and, when the writer knows it already, the encoding its values would
// be given.
struct ColumnSource {
    uint16_t id = 0;
    TypeId type;
    ChunkValues values;
    std::optional<uint8_t> encoding;
    // A byte-string column's cells read in place, when the rows hold them so.
    ChunkBytes bytes;
    // A column of 64-bit slots (has_words_page): the value kind of its cells,
    // read as their bits when the rows hold them so.
    std::optional<ValueKind> words;
    // A column of the rows' heads as their bits, which every source gives.
    ChunkWords head_words;
};

// Every column encoded, side by side (each also encodes its pages side by
// side), and placed in `run` in the order given; the first failure in that
// order is the one returned.
Result<ColumnToWrite> encode_column(const ColumnSource& source, std::span<const PageChunk> chunks) {
    Result<ColumnToWrite> column = source.encoding
                                       ? encode_column_pages(source.type, source.values, chunks, *source.encoding,
                                                             source.bytes)
                                       : encode_column_pages(source.type, source.values, chunks, source.bytes);
    if (!column) return column;
    column->column_id = source.id;
    column->type_code = storage_type_code(source.type);
    return column;
}

Result<void> add_columns(RunToAssemble& run, const std::vector<ColumnSource>& sources,
                         std::span<const PageChunk> chunks) {
    std::vector<std::optional<Result<ColumnToWrite>>> encoded(sources.size());
    tbb::parallel_for(std::size_t{0}, sources.size(),
                      [&](std::size_t i) { encoded[i].emplace(encode_column(sources[i], chunks)); });
    run.columns.reserve(sources.size());
    for (std::optional<Result<ColumnToWrite>>& column : encoded) {
        if (!*column) return fail(std::move(column->error()));
        run.columns.push_back(std::move(**column));
    }
    return {};
}

// The rows' bytes of the later columns of 64-bit slots whose pages are made
// while an earlier one's rows are read, at most (their slots' bytes; their
// pages are held, compressed, until their turn): a load's few numeric
// columns share one read of the rows instead of a read each.
constexpr uint64_t kRiderSlotBytes = uint64_t{16} << 20;

// A column of 64-bit slots whose pages are made, page by page, while the
// rows are read for an earlier column (its lead), and held until its turn.
struct RiderPages {
    const ColumnSource* source = nullptr;
    std::vector<std::vector<uint8_t>> pages;
    std::vector<PageStat> stats;
    // Per chunk: 1 once its page is made.
    std::vector<uint8_t> made;
};

// The lead's bits of a chunk read with every rider's, in one read of the
// rows, each rider's page of the chunk made from them and held. A chunk
// whose rows cannot be read so leaves its riders' pages unmade.
ChunkWords words_with_riders(const RunRowSource& rows, const ColumnSource& lead, std::span<RiderPages> riders,
                             std::span<const PageChunk> chunks) {
    return [&rows, &lead, riders, chunks](const PageChunk& chunk, std::span<uint64_t> bits,
                                          std::span<uint8_t> present) {
        const auto at = std::ranges::lower_bound(chunks, chunk.start, {}, &PageChunk::start);
        const bool whole = at != chunks.end() && at->start == chunk.start && at->end == chunk.end;
        const std::size_t n = chunk.end - chunk.start;
        std::vector<std::vector<uint64_t>> rider_bits(whole ? riders.size() : 0, std::vector<uint64_t>(n));
        std::vector<std::vector<uint8_t>> rider_present(rider_bits.size(), std::vector<uint8_t>(n));
        std::vector<ColumnWords> columns;
        columns.reserve(1 + rider_bits.size());
        columns.push_back({lead.id, *lead.words, bits, present});
        for (std::size_t r = 0; r < rider_bits.size(); ++r) {
            columns.push_back({riders[r].source->id, *riders[r].source->words, rider_bits[r], rider_present[r]});
        }
        // The columns as the rows list them, ascending by id.
        std::ranges::sort(columns, {}, &ColumnWords::column_id);
        if (!rows.words(chunk.start, chunk.end, columns)) return false;
        const auto index = static_cast<std::size_t>(at - chunks.begin());
        for (std::size_t r = 0; r < rider_bits.size(); ++r) {
            RiderPages& rider = riders[r];
            auto page = words_page(rider.source->type, chunk, rider_bits[r], rider_present[r],
                                   rider.source->encoding.value_or(kCodecHintPlain), rider.stats[index]);
            if (!page) continue;
            rider.pages[index] = std::move(*page);
            rider.made[index] = 1;
        }
        return true;
    };
}

// The words of a column of 64-bit slots alone, as the rows give them.
ChunkWords words_of(const RunRowSource& rows, const ColumnSource& source) {
    return [&rows, &source](const PageChunk& chunk, std::span<uint64_t> bits, std::span<uint8_t> present) {
        const ColumnWords column{source.id, *source.words, bits, present};
        return rows.words(chunk.start, chunk.end, std::span(&column, 1));
    };
}

// The rows' encoded bytes, at most, of a run whose columns are encoded side
// by side, their pages held until their turn in the file (pages hold no
// more than the values they are made of, mostly far less): a small run's
// columns are made at once instead of one after the other, while a large
// one's, whose pages would stand beside its rows, are streamed a column at
// a time.
constexpr uint64_t kColumnsAheadBytes = uint64_t{32} << 20;

// A column's pages made ahead of its turn, and how its making ended.
struct HeldColumn {
    std::vector<std::vector<uint8_t>> pages;
    std::optional<Result<ColumnToWrite>> column;
};

// The words a column is read through: with its riders' when it leads any.
ChunkWords words_for(const RunRowSource& rows, const ColumnSource& source, std::span<RiderPages> riders,
                     std::span<const PageChunk> chunks, bool with_words) {
    if (!with_words || !source.words) return source.head_words;
    return riders.empty() ? words_of(rows, source) : words_with_riders(rows, source, riders, chunks);
}

// Every column not riding on another encoded side by side, its pages held
// (HeldColumn); a lead's riders' pages are made with it, as in its turn.
std::vector<HeldColumn> encode_columns_ahead(const std::vector<ColumnSource>& sources,
                                             std::span<const PageChunk> chunks, const RunRowSource& rows,
                                             std::span<std::vector<RiderPages>> riders_of,
                                             std::span<const std::optional<std::pair<std::size_t, std::size_t>>> rides,
                                             bool with_words) {
    std::vector<HeldColumn> held(sources.size());
    tbb::parallel_for(std::size_t{0}, sources.size(), [&](std::size_t i) {
        if (rides[i]) return;
        HeldColumn& column = held[i];
        const PageSink keep = [&column](std::span<const uint8_t> page) -> Result<void> {
            column.pages.emplace_back(page.begin(), page.end());
            return {};
        };
        const ColumnSource& source = sources[i];
        column.column.emplace(stream_column_pages(source.type, source.values, chunks, source.encoding, source.bytes,
                                                  keep, words_for(rows, source, riders_of[i], chunks, with_words)));
    });
    return held;
}

// Every column encoded in order, a few of its pages side by side, each page
// handed to `file` as it is made: neither the run nor one of its columns is
// held whole beside the rows. Rows of at most kColumnsAheadBytes have their
// columns encoded side by side first, their pages held until their turn
// (encode_columns_ahead). The first failure is the one returned, as
// add_columns returns it. A column of 64-bit slots rides on the read of an
// earlier one where the rows give their bits: its pages, made then, are
// handed on in its turn; a column whose every page was not made so is made
// in its turn as any other.
Result<void> stream_columns(StreamedRunFile& file, const std::vector<ColumnSource>& sources,
                            std::span<const PageChunk> chunks, const RunRowSource& rows) {
    const PageSink sink = [&file](std::span<const uint8_t> page) { return file.add_page(page); };
    const std::size_t n = chunks.empty() ? 0 : chunks.back().end - chunks.front().start;
    // Per source, its riders (for a lead) and the index of its rider pages.
    std::vector<std::vector<RiderPages>> riders_of(sources.size());
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> rides(sources.size());
    // An empty stretch answers whether the rows give bits at all.
    const bool with_words = rows.words(0, 0, {});
    for (std::size_t lead = 0; with_words && lead < sources.size(); ++lead) {
        if (!sources[lead].words || rides[lead]) continue;
        uint64_t slot_bytes = 0;
        for (std::size_t later = lead + 1; later < sources.size(); ++later) {
            if (!sources[later].words || rides[later]) continue;
            if (slot_bytes + uint64_t{8} * n > kRiderSlotBytes) break;
            slot_bytes += uint64_t{8} * n;
            rides[later] = std::pair(lead, riders_of[lead].size());
            riders_of[lead].push_back(RiderPages{&sources[later], std::vector<std::vector<uint8_t>>(chunks.size()),
                                                 std::vector<PageStat>(chunks.size()),
                                                 std::vector<uint8_t>(chunks.size(), 0)});
        }
    }
    std::vector<HeldColumn> ahead;
    if (const std::optional<uint64_t> bytes = rows.encoded_bytes(); bytes && *bytes <= kColumnsAheadBytes) {
        ahead = encode_columns_ahead(sources, chunks, rows, riders_of, rides, with_words);
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const ColumnSource& source = sources[i];
        std::optional<Result<ColumnToWrite>> column;
        if (rides[i]) {
            RiderPages& rider = riders_of[rides[i]->first][rides[i]->second];
            if (std::ranges::all_of(rider.made, [](uint8_t made) { return made != 0; })) {
                ColumnToWrite held;
                held.stats = std::move(rider.stats);
                held.encoding = source.encoding.value_or(kCodecHintPlain);
                for (std::vector<uint8_t>& page : rider.pages) {
                    if (auto h = sink(page); !h) return fail(std::move(h.error()));
                    std::vector<uint8_t>().swap(page);
                }
                column.emplace(std::move(held));
            }
            rider = RiderPages{};
        } else if (i < ahead.size() && ahead[i].column) {
            column = std::move(ahead[i].column);
            if (*column) {
                for (std::vector<uint8_t>& page : ahead[i].pages) {
                    if (auto h = sink(page); !h) return fail(std::move(h.error()));
                    std::vector<uint8_t>().swap(page);
                }
            }
        }
        if (!column) {
            column.emplace(stream_column_pages(source.type, source.values, chunks, source.encoding, source.bytes, sink,
                                               words_for(rows, source, riders_of[i], chunks, with_words)));
        }
        if (!*column) return fail(std::move(column->error()));
        (*column)->column_id = source.id;
        (*column)->type_code = storage_type_code(source.type);
        file.end_column(std::move(**column));
    }
    return {};
}

// A column of one of the rows' heads (`field` of RowHeads), its chunk's
// heads read in one call and made values by `make`: a row whose head is that
// of the row before shares its value (a flush's epochs and deleted flags
// mostly repeat).
template <class T, class Make>
ChunkValues made_from_heads(const RunRowSource& rows, std::span<T> RowHeads::*field, Make make) {
    return [&rows, field, make](const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs) {
        std::vector<T> heads(chunk.end - chunk.start);
        RowHeads out;
        out.*field = heads;
        rows.heads(chunk.start, chunk.end, out);
        held.reserve(held.size() + heads.size());
        refs.reserve(refs.size() + heads.size());
        for (std::size_t i = 0; i < heads.size(); ++i) {
            if (i == 0 || heads[i] != heads[i - 1]) held.push_back(make(heads[i]));
            refs.push_back(&held.back());
        }
    };
}

// The deleted flags of rows none of which is deleted: one false value a
// chunk, shared by its rows as made_from_heads shares it.
ChunkValues none_deleted() {
    return [](const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs) {
        held.reserve(held.size() + 1);
        held.push_back(Value::boolean(false));
        refs.insert(refs.end(), chunk.end - chunk.start, &held.back());
    };
}

// A 64-bit head (`field` of RowHeads) of every row of a chunk as the bits
// of its page, read in one call, with no value made per row.
ChunkWords words_from_heads(const RunRowSource& rows, std::span<uint64_t> RowHeads::*field) {
    return [&rows, field](const PageChunk& chunk, std::span<uint64_t> bits, std::span<uint8_t> present) {
        RowHeads out;
        out.*field = bits;
        rows.heads(chunk.start, chunk.end, out);
        std::ranges::fill(present, uint8_t{1});
        return true;
    };
}

using CommitHlcs = std::span<const std::optional<types::HlcTimestamp>>;

// Row `row`'s commit timestamp; none past the timestamps given.
const types::HlcTimestamp* commit_hlc_of(CommitHlcs hlcs, std::size_t row) {
    return row < hlcs.size() && hlcs[row] ? &*hlcs[row] : nullptr;
}

// The commit timestamp column's cells: a stretch of rows of one timestamp (a
// transaction's rows) shares one cell, made once a chunk.
ChunkValues commit_hlc_cells(CommitHlcs hlcs) {
    return [hlcs](const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs) {
        // Counted first, so that the cells are reserved and the references
        // into them stay valid.
        std::size_t cells = 0;
        const types::HlcTimestamp* last = nullptr;
        for (std::size_t i = chunk.start; i < chunk.end; ++i) {
            const types::HlcTimestamp* t = commit_hlc_of(hlcs, i);
            if (t != nullptr && (last == nullptr || *t != *last)) ++cells;
            if (t != nullptr) last = t;
        }
        held.reserve(held.size() + cells);
        refs.reserve(refs.size() + (chunk.end - chunk.start));
        last = nullptr;
        for (std::size_t i = chunk.start; i < chunk.end; ++i) {
            const types::HlcTimestamp* t = commit_hlc_of(hlcs, i);
            if (t == nullptr) {
                refs.push_back(nullptr);
                continue;
            }
            if (last == nullptr || *t != *last) held.push_back(Value::bytes(hlc_cell_bytes(*t)));
            last = t;
            refs.push_back(&held.back());
        }
    };
}

// The encoding of the commit timestamp column of `n` rows when their
// timestamps settle it without a count of its cells: a stretch of rows of
// one timestamp (rows without one passed over) holds one distinct cell, so
// fewer than n / 2 stretches make a dictionary; timestamps that only grow
// hold as many distinct cells as stretches. None leaves it to the count.
std::optional<uint8_t> commit_hlc_encoding(CommitHlcs hlcs, std::size_t n) {
    std::size_t stretches = 0;
    bool growing = true;
    const types::HlcTimestamp* last = nullptr;
    for (std::size_t i = 0; i < std::min(n, hlcs.size()); ++i) {
        const types::HlcTimestamp* t = commit_hlc_of(hlcs, i);
        if (t == nullptr) continue;
        if (last == nullptr || *t != *last) {
            ++stretches;
            if (last != nullptr && *t < *last) growing = false;
        }
        last = t;
    }
    if (2 * stretches < n) return kCodecHintDictionary;
    if (growing) return kCodecHintPlain;
    return std::nullopt;
}

// A schema column read from the rows' own cells.
ChunkValues cells_of(const RunRowSource& rows, uint16_t column_id) {
    return [&rows, column_id](const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs) {
        refs.reserve(chunk.end - chunk.start);
        rows.cells(chunk.start, chunk.end, column_id, held, refs);
    };
}

// A uuid column's cells, where a row holds its uuid as the text a writer
// once stored for it: a text that spells a uuid is written as that uuid, any
// other text as null. A table holding such cells still flushes, rather than
// every later flush of it failing on the one cell; the integrity check
// reports the texts that spell none before the flush drops them.
ChunkValues uuid_cells_of(const RunRowSource& rows, uint16_t column_id) {
    return [&rows, column_id](const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs) {
        refs.reserve(chunk.end - chunk.start);
        rows.cells(chunk.start, chunk.end, column_id, held, refs);
        const bool texts = std::any_of(refs.begin(), refs.end(), [](const Value* v) {
            return v != nullptr && v->kind() == ValueKind::Bytes;
        });
        if (!texts) return;
        // The chunk's values made anew, whole (the caller hands both lists
        // empty): a value added to `held` could move those its pointers name.
        std::vector<Value> converted;
        converted.reserve(refs.size());
        for (const Value*& v : refs) {
            if (v == nullptr) continue;
            if (v->kind() != ValueKind::Bytes) {
                converted.push_back(*v);
            } else if (auto uuid = uuid_from_text(v->as_bytes())) {
                converted.push_back(Value::uuid(*uuid));
            } else {
                v = nullptr;
                continue;
            }
            v = &converted.back();
        }
        held = std::move(converted);
    };
}

// The same column's byte strings read in place or copied out, as the rows
// give them.
ChunkBytes byte_cells_of(const RunRowSource& rows, uint16_t column_id) {
    return [&rows, column_id](const PageChunk& chunk, std::vector<std::vector<uint8_t>>& rooms,
                              std::vector<std::span<const uint8_t>>& cells) {
        return rows.copied_byte_cells(chunk.start, chunk.end, column_id, rooms, cells);
    };
}

// A run before its columns are encoded: what its header says, its row-id
// index, its pages' rows and its columns' sources.
struct RunFrame {
    RunToAssemble run;
    std::vector<PageChunk> chunks;
    std::vector<ColumnSource> sources;
};

// The row-id index over the rows' ids, read a window at a time in order
// and handed to the builder: a large run's ids are never held whole beside
// its rows.
std::vector<uint8_t> row_id_index_of(const RunRowSource& rows) {
    const std::size_t n = rows.size();
    PgmBuilder index(kRowIdIndexEpsilon);
    std::vector<uint64_t> ids(std::min(n, kRowsPerWindow));
    for (std::size_t window = 0; window < n; window += kRowsPerWindow) {
        const std::size_t end = std::min(n, window + kRowsPerWindow);
        rows.heads(window, end,
                   RowHeads{.row_ids = std::span(ids).first(end - window), .committed_epochs = {}, .deleted = {}});
        for (std::size_t i = window; i < end; ++i) index.add(ids[i - window], i);
    }
    return pgm_serialize(index.finish());
}

// The row-id index of a run of more than a window of rows built on a thread
// of its own while the columns are encoded: the builder's points go one
// after the other, and a large run's million of them held its encoding
// back. A smaller run's is built here when taken, as it is when no thread
// is to be had: a thread costs more than its few points.
class RowIdIndexBuild {
public:
    explicit RowIdIndexBuild(const RunRowSource& rows) : rows_(rows) {
        if (rows.size() <= kRowsPerWindow) return;
        try {
            built_ = std::async(std::launch::async, [&rows] { return row_id_index_of(rows); });
        } catch (const std::system_error&) {
        }
    }
    // Waits for a build still under way: the rows it reads must outlive it.
    ~RowIdIndexBuild() {
        if (built_.valid()) built_.wait();
    }
    RowIdIndexBuild(const RowIdIndexBuild&) = delete;
    RowIdIndexBuild& operator=(const RowIdIndexBuild&) = delete;

    std::vector<uint8_t> take() { return built_.valid() ? built_.get() : row_id_index_of(rows_); }

private:
    const RunRowSource& rows_;
    std::future<std::vector<uint8_t>> built_;
};

Result<RunFrame> frame_run(const RunWriteOptions& options, const RunRowSource& rows,
                           std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    const std::size_t n = rows.size();
    if (options.rows_per_page == 0 || options.rows_per_page > kMaxRowsPerPage) {
        return fail(Error::invalid_argument(
            fmt::format("rows per page {} is not between 1 and {}", options.rows_per_page, kMaxRowsPerPage)));
    }
    // A run of unique row ids has its rows' deleted flags read a window at
    // a time, its stretches side by side, to refuse a tombstone before
    // anything is encoded.
    if (options.unique_row_ids) {
        std::vector<uint8_t> deleted(std::min(n, kRowsPerWindow));
        for (std::size_t window = 0; window < n; window += kRowsPerWindow) {
            const std::size_t end = std::min(n, window + kRowsPerWindow);
            tbb::parallel_for(tbb::blocked_range<std::size_t>(window, end, kRowsPerTask),
                              [&](const tbb::blocked_range<std::size_t>& range) {
                                  rows.heads(range.begin(), range.end(),
                                             RowHeads{.row_ids = {},
                                                      .committed_epochs = {},
                                                      .deleted = std::span(deleted).subspan(range.begin() - window,
                                                                                            range.size())});
                              });
            const auto read = static_cast<std::ptrdiff_t>(end - window);
            if (std::any_of(deleted.begin(), deleted.begin() + read, [](uint8_t d) { return d != 0; })) {
                return fail(Error::invalid_argument("a run with unique row ids cannot hold tombstones"));
            }
        }
    }
    const bool with_hlc = std::any_of(commit_hlcs.begin(), commit_hlcs.end(), [](const auto& t) { return t.has_value(); });

    RunFrame frame;
    RunToAssemble& run = frame.run;
    run.run_id = options.run_id;
    run.schema_id = options.schema.schema_id;
    run.epoch_created = options.epoch_created;
    run.level = options.level;
    run.flags = static_cast<uint8_t>((options.unique_row_ids ? kRunFlagUniqueRowIds : 0) |
                                     (options.deferred_epoch ? kRunFlagDeferredEpoch : 0));
    run.row_count = n;
    run.min_row_id = n == 0 ? 0 : rows.row_id(0);
    run.max_row_id = n == 0 ? 0 : rows.row_id(n - 1);
    frame.chunks = plan_page_chunks(n, [&rows](std::size_t row) { return rows.row_id(row); },
                                    static_cast<std::size_t>(options.rows_per_page), options.page_framing);

    const TypeId int64(TypeKind::Int64);
    std::vector<ColumnSource>& sources = frame.sources;
    sources.reserve(options.schema.columns.size() + (with_hlc ? 4 : 3));
    const auto int64_of = [](uint64_t head) { return Value::int64(static_cast<int64_t>(head)); };
    sources.push_back({kRowIdColumn, int64, made_from_heads(rows, &RowHeads::row_ids, int64_of), std::nullopt, {},
                       std::nullopt, words_from_heads(rows, &RowHeads::row_ids)});
    sources.push_back({kEpochColumn, int64, made_from_heads(rows, &RowHeads::committed_epochs, int64_of), std::nullopt,
                       {}, std::nullopt, words_from_heads(rows, &RowHeads::committed_epochs)});
    // A run of unique row ids holds no tombstone (refused above): its rows'
    // deleted flags are not read again.
    ChunkValues deleted = options.unique_row_ids ? none_deleted()
                                                 : made_from_heads(rows, &RowHeads::deleted, [](uint8_t head) {
                                                       return Value::boolean(head != 0);
                                                   });
    sources.push_back({kDeletedColumn, TypeId(TypeKind::Bool), std::move(deleted), std::nullopt, {}, std::nullopt, {}});
    if (with_hlc) {
        sources.push_back({kCommitHlcColumn, TypeId(TypeKind::Bytes), commit_hlc_cells(commit_hlcs),
                           commit_hlc_encoding(commit_hlcs, n), {}, std::nullopt, {}});
    }
    for (const RunColumnDef& column : options.schema.columns) {
        std::optional<ValueKind> words;
        if (has_words_page(column.ty)) words = column.ty.kind() == TypeKind::Float64 ? ValueKind::Float64 : ValueKind::Int64;
        ChunkValues cells = column.ty.kind() == TypeKind::Uuid ? uuid_cells_of(rows, column.id) : cells_of(rows, column.id);
        sources.push_back({column.id, column.ty, std::move(cells), std::nullopt,
                           column.ty.kind() == TypeKind::Bytes ? byte_cells_of(rows, column.id) : ChunkBytes(), words, {}});
    }
    return frame;
}

}  // namespace

void RunRowSource::heads(std::size_t start, std::size_t end, const RowHeads& out) const {
    for (std::size_t i = start; i < end; ++i) {
        if (!out.row_ids.empty()) out.row_ids[i - start] = row_id(i);
        if (!out.committed_epochs.empty()) out.committed_epochs[i - start] = committed_epoch(i);
        if (!out.deleted.empty()) out.deleted[i - start] = deleted(i) ? 1 : 0;
    }
}

void RowSpanSource::cells(std::size_t start, std::size_t end, std::uint16_t column_id, std::vector<Value>&,
                          std::vector<const Value*>& refs) const {
    std::size_t at = 0;
    for (std::size_t i = start; i < end; ++i) refs.push_back(cell_of(rows_[i].columns, column_id, at));
}

Result<RunHeader> write_run_rows(RunOutput output, const RunWriteOptions& options, const RunRowSource& rows,
                                 std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    if (std::holds_alternative<std::monostate>(output)) {
        return fail(Error::invalid_argument("sorted run output is missing"));
    }
    auto frame = frame_run(options, rows, commit_hlcs);
    if (!frame) return fail(std::move(frame.error()));
    const RunFileIn* in = std::get_if<RunFileIn>(&output);
    if (in != nullptr && in->dir == nullptr) return fail(Error::invalid_argument("sorted run output is missing"));
    RowIdIndexBuild row_id_index(rows);
    // A plain run of more than a page a column goes to its file a column
    // at a time: its pages, held whole and then mapped, would stand beside
    // the rows twice over (a large load's run is written with every row
    // still packed in memory).
    if (in != nullptr && !options.kek && frame->chunks.size() > 1) {
        return write_streamed_run_in(*in->dir, in->name, std::move(frame->run),
                                     [&](StreamedRunFile& file, RunToAssemble& run) -> Result<void> {
                                         auto streamed = stream_columns(file, frame->sources, frame->chunks, rows);
                                         run.row_id_index = row_id_index.take();
                                         return streamed;
                                     });
    }
    RunToAssemble& run = frame->run;
    if (auto added = add_columns(run, frame->sources, frame->chunks); !added) return fail(std::move(added.error()));
    run.row_id_index = row_id_index.take();
    if (auto* file = std::get_if<platform::fs::UniqueFd>(&output)) {
        return write_run_to_file(std::move(*file), run, options.kek, options.column_keys);
    }
    return write_run_in(*in->dir, in->name, run, options.kek, options.column_keys);
}

Result<RunHeader> write_verified_run_rows(const RunFileIn& in, const RunWriteOptions& options,
                                          const RunRowSource& rows,
                                          std::span<const std::optional<types::HlcTimestamp>> commit_hlcs,
                                          ValidatedRuns& verified, std::uint64_t table_id) {
    auto header = write_run_rows(in, options, rows, commit_hlcs);
    if (!header) return header;
    // The name was taken by this write alone (the publication refuses an
    // existing one), so its status is the written file's.
    record_written_run(in.dir->handle.get(), in.name, table_id, header->run_id, &verified);
    return header;
}

Result<RunHeader> SortedRun::write(RunOutput output, const RunWriteOptions& options, std::span<const Row> rows,
                                   std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    return write_run_rows(std::move(output), options, RowSpanSource(rows), commit_hlcs);
}

Result<RunHeader> SortedRun::write_to_file(const RunWriteOptions& options, platform::fs::UniqueFd file,
                                           std::span<const Row> rows,
                                           std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    return write(RunOutput(std::move(file)), options, rows, commit_hlcs);
}

}  // namespace rerazuder::core
