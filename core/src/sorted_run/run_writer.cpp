#include "core/src/sorted_run/sorted_run.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/page_chunks.h"
#include "core/src/sorted_run/pgm_model.h"
#include "core/src/sorted_run/run_assembly.h"
#include "core/src/sorted_run/run_row_source.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kRowIdIndexEpsilon = 64;
// Rows a task reads when the rows are read side by side.
constexpr std::size_t kRowsPerTask = 16384;

// One column of the run to encode: its id, its type and where its values
// come from.
struct ColumnSource {
    uint16_t id = 0;
    TypeId type;
    ChunkValues values;
};

// Every column encoded, side by side (each also encodes its pages side by
// side), and placed in `run` in the order given; the first failure in that
// order is the one returned.
Result<void> add_columns(RunToAssemble& run, const std::vector<ColumnSource>& sources,
                         std::span<const PageChunk> chunks) {
    std::vector<std::optional<Result<ColumnToWrite>>> encoded(sources.size());
    tbb::parallel_for(std::size_t{0}, sources.size(), [&](std::size_t i) {
        encoded[i].emplace(encode_column_pages(sources[i].type, sources[i].values, chunks));
    });
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Result<ColumnToWrite>& column = *encoded[i];
        if (!column) return fail(std::move(column.error()));
        column->column_id = sources[i].id;
        column->type_code = storage_type_code(sources[i].type);
        run.columns.push_back(std::move(*column));
    }
    return {};
}

// A column of values made from each row, made a chunk at a time.
template <class Make>
ChunkValues made_per_row(Make make) {
    return [make](const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs) {
        held.reserve(chunk.end - chunk.start);
        refs.reserve(chunk.end - chunk.start);
        for (std::size_t i = chunk.start; i < chunk.end; ++i) {
            held.push_back(make(i));
            refs.push_back(&held.back());
        }
    };
}

// A column of one of the rows' heads (`field` of RowHeads), its chunk's
// heads read in one call and each made a value by `make`.
template <class T, class Make>
ChunkValues made_from_heads(const RunRowSource& rows, std::span<T> RowHeads::*field, Make make) {
    return [&rows, field, make](const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs) {
        std::vector<T> heads(chunk.end - chunk.start);
        RowHeads out;
        out.*field = heads;
        rows.heads(chunk.start, chunk.end, out);
        held.reserve(heads.size());
        refs.reserve(heads.size());
        for (const T head : heads) {
            held.push_back(make(head));
            refs.push_back(&held.back());
        }
    };
}

// A schema column read from the rows' own cells.
ChunkValues cells_of(const RunRowSource& rows, uint16_t column_id) {
    return [&rows, column_id](const PageChunk& chunk, std::vector<Value>& held, std::vector<const Value*>& refs) {
        refs.reserve(chunk.end - chunk.start);
        rows.cells(chunk.start, chunk.end, column_id, held, refs);
    };
}

Result<RunToAssemble> build_run(const RunWriteOptions& options, const RunRowSource& rows,
                                std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    const std::size_t n = rows.size();
    std::vector<uint64_t> ids(n);
    std::vector<std::pair<uint64_t, uint64_t>> points(n);
    // A large run's rows are read side by side, a stretch of ids a call.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kRowsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          rows.heads(range.begin(), range.end(),
                                     RowHeads{.row_ids = std::span(ids).subspan(range.begin(), range.size())});
                          for (std::size_t i = range.begin(); i != range.end(); ++i) points[i] = {ids[i], i};
                      });
    const bool with_hlc = std::any_of(commit_hlcs.begin(), commit_hlcs.end(), [](const auto& t) { return t.has_value(); });

    RunToAssemble run;
    run.row_id_index = pgm_serialize(pgm_build(points, kRowIdIndexEpsilon));
    points = {};
    run.run_id = options.run_id;
    run.schema_id = options.schema.schema_id;
    run.epoch_created = options.epoch_created;
    run.level = options.level;
    run.flags = static_cast<uint8_t>((options.unique_row_ids ? kRunFlagUniqueRowIds : 0) |
                                     (options.deferred_epoch ? kRunFlagDeferredEpoch : 0));
    run.row_count = n;
    run.min_row_id = n == 0 ? 0 : ids.front();
    run.max_row_id = n == 0 ? 0 : ids.back();
    const std::vector<PageChunk> chunks = plan_page_chunks(ids);
    ids = {};
    run.columns.reserve(options.schema.columns.size() + (with_hlc ? 4 : 3));

    const TypeId int64(TypeKind::Int64);
    std::vector<ColumnSource> sources;
    sources.reserve(options.schema.columns.size() + (with_hlc ? 4 : 3));
    const auto int64_of = [](uint64_t head) { return Value::int64(static_cast<int64_t>(head)); };
    sources.push_back({kRowIdColumn, int64, made_from_heads(rows, &RowHeads::row_ids, int64_of)});
    sources.push_back({kEpochColumn, int64, made_from_heads(rows, &RowHeads::committed_epochs, int64_of)});
    sources.push_back({kDeletedColumn, TypeId(TypeKind::Bool), made_from_heads(rows, &RowHeads::deleted, [](uint8_t head) {
                           return Value::boolean(head != 0);
                       })});
    if (with_hlc) {
        sources.push_back({kCommitHlcColumn, TypeId(TypeKind::Bytes), made_per_row([commit_hlcs](std::size_t i) {
                               const bool has = i < commit_hlcs.size() && commit_hlcs[i].has_value();
                               return has ? Value::bytes(hlc_cell_bytes(*commit_hlcs[i])) : Value::null();
                           })});
    }
    for (const RunColumnDef& column : options.schema.columns) {
        sources.push_back({column.id, column.ty, cells_of(rows, column.id)});
    }
    if (auto added = add_columns(run, sources, chunks); !added) return fail(std::move(added.error()));
    return run;
}

Result<void> check_rows_fit_flags(const RunWriteOptions& options, const RunRowSource& rows) {
    if (!options.unique_row_ids) return {};
    std::atomic<bool> tombstone{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), kRowsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          if (tombstone.load(std::memory_order_relaxed)) return;
                          std::vector<uint8_t> deleted(range.size());
                          rows.heads(range.begin(), range.end(), RowHeads{.deleted = deleted});
                          if (std::ranges::any_of(deleted, [](uint8_t d) { return d != 0; })) {
                              tombstone.store(true, std::memory_order_relaxed);
                          }
                      });
    if (tombstone.load()) return fail(Error::invalid_argument("a run with unique row ids cannot hold tombstones"));
    return {};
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
    for (std::size_t i = start; i < end; ++i) {
        const ColumnMap& cells = rows_[i].columns;
        const auto cell = cells.find(column_id);
        refs.push_back(cell == cells.end() ? nullptr : &cell->second);
    }
}

Result<RunHeader> write_run_rows(RunOutput output, const RunWriteOptions& options, const RunRowSource& rows,
                                 std::span<const std::optional<types::HlcTimestamp>> commit_hlcs) {
    if (std::holds_alternative<std::monostate>(output)) {
        return fail(Error::invalid_argument("sorted run output is missing"));
    }
    if (auto fits = check_rows_fit_flags(options, rows); !fits) return fail(std::move(fits.error()));
    auto run = build_run(options, rows, commit_hlcs);
    if (!run) return fail(std::move(run.error()));
    if (auto* file = std::get_if<platform::fs::UniqueFd>(&output)) {
        return write_run_to_file(std::move(*file), *run, options.kek, options.column_keys);
    }
    const RunFileIn& in = std::get<RunFileIn>(output);
    if (in.dir == nullptr) return fail(Error::invalid_argument("sorted run output is missing"));
    return write_run_in(*in.dir, in.name, *run, options.kek, options.column_keys);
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
