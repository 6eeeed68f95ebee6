#include "core/src/commit/staged_runs.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/src/commit/commit_records.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/durable_file/removal.h"
#include "core/src/saturating.h"
#include "core/src/table/table_writes.h"
#include "platform/src/binary_codec.h"

namespace rerazuder::core {

namespace {

// The encoded list's leading row count.
constexpr std::uint64_t kRowListHeaderBytes = 8;

Error chunk_too_large(std::uint64_t requested) {
    return Error::resource_limit_exceeded("spilled WAL row bytes", requested, kSpilledChunkLimit);
}

// One record's rows, [start, end) of a run's rows, and their exact encoded
// length.
struct ChunkBounds {
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t bytes = 0;
};

// Counts one chunk against the commit's total.
Result<void> count_chunk(std::uint64_t bytes, std::uint64_t& total) {
    if (bytes > kSpilledChunkLimit) return fail(chunk_too_large(bytes));
    total = saturating_add_u64(total, bytes);
    if (total > kSpilledTransactionLimit) {
        return fail(Error::resource_limit_exceeded("spilled WAL transaction bytes", total, kSpilledTransactionLimit));
    }
    return {};
}

// Stamps the run's rows with `epoch` and cuts them into chunks, each counted
// against the commit's total in order, so that the limits fail the commit as
// they would for chunks encoded one after the other.
Result<std::vector<ChunkBounds>> plan_chunks(StagedRun& run, std::uint64_t epoch, std::uint64_t& total,
                                             const CancellationScope* cancel) {
    std::vector<ChunkBounds> chunks;
    std::size_t chunk_start = 0;
    std::uint64_t chunk_bytes = kRowListHeaderBytes;
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
        if (auto live = check_cancellation_every_256(cancel, i); !live) return fail(std::move(live.error()));
        Row& row = run.rows[i];
        row.committed_epoch = epoch;
        const std::uint64_t row_bytes = row.encoded_len();
        if (saturating_add_u64(chunk_bytes, row_bytes) <= kSpilledChunkLimit) {
            chunk_bytes += row_bytes;
            continue;
        }
        const std::uint64_t alone = saturating_add_u64(kRowListHeaderBytes, row_bytes);
        if (alone > kSpilledChunkLimit) return fail(chunk_too_large(alone));
        if (auto counted = count_chunk(chunk_bytes, total); !counted) return fail(std::move(counted.error()));
        chunks.push_back(ChunkBounds{chunk_start, i, chunk_bytes});
        chunk_start = i;
        chunk_bytes = alone;
    }
    if (chunk_start < run.rows.size()) {
        if (auto counted = count_chunk(chunk_bytes, total); !counted) return fail(std::move(counted.error()));
        chunks.push_back(ChunkBounds{chunk_start, run.rows.size(), chunk_bytes});
    }
    return chunks;
}

// The chunks plan_chunks would cut, without counting them: each chunk's
// length and each row's offset in its chunk. Stops at a row too large for a
// record alone, noting its record length.
EncodedSpilledRows plan_encoded_chunks(const StagedRun& run, std::vector<ChunkBounds>& bounds,
                                       std::vector<std::uint32_t>& offsets) {
    EncodedSpilledRows out;
    // Measured side by side: walking a large load's rows is most of the plan.
    std::vector<std::uint64_t> lengths(run.rows.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, run.rows.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              lengths[i] = run.rows[i].encoded_len();
                          }
                      });
    offsets.resize(run.rows.size());
    std::size_t chunk_start = 0;
    std::uint64_t chunk_bytes = kRowListHeaderBytes;
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
        const std::uint64_t row_bytes = lengths[i];
        if (saturating_add_u64(chunk_bytes, row_bytes) <= kSpilledChunkLimit) {
            offsets[i] = static_cast<std::uint32_t>(chunk_bytes);
            chunk_bytes += row_bytes;
            continue;
        }
        const std::uint64_t alone = saturating_add_u64(kRowListHeaderBytes, row_bytes);
        if (alone > kSpilledChunkLimit) {
            out.oversized_record = alone;
            break;
        }
        bounds.push_back(ChunkBounds{chunk_start, i, chunk_bytes});
        chunk_start = i;
        offsets[i] = static_cast<std::uint32_t>(kRowListHeaderBytes);
        chunk_bytes = alone;
    }
    if (out.oversized_record == 0 && chunk_start < run.rows.size()) {
        bounds.push_back(ChunkBounds{chunk_start, run.rows.size(), chunk_bytes});
    }
    out.chunks.resize(bounds.size());
    for (std::size_t c = 0; c < bounds.size(); ++c) out.chunks[c].length = bounds[c].bytes;
    return out;
}

}  // namespace

MovedRuns::MovedRuns(MovedRuns&& other) noexcept
    : moves_(std::move(other.moves_)), armed_(std::exchange(other.armed_, false)) {}

MovedRuns::~MovedRuns() {
    if (!armed_) return;
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
        bool renamed = false;
        (void)rename_between_roots(*move->runs_dir, move->file_name, *move->staging_dir, move->file_name, renamed);
    }
}

Result<MovedRuns> move_staged_runs(std::span<const StagedRun> runs) {
    MovedRuns moved;
    for (const StagedRun& run : runs) {
        if (!run.staging_dir || !run.runs_dir) return fail(Error::other("staged run has no directory handles"));
        bool renamed = false;
        auto moved_one = rename_between_roots(*run.staging_dir, run.file_name, *run.runs_dir, run.file_name, renamed);
        // A rename that succeeded before its directory flush failed is undone
        // with the others.
        if (renamed) {
            moved.moves_.push_back(
                MovedRuns::Move{run.file_name, run.staging_dir, run.runs_dir, run.table_dir, run.staging_rel});
        }
        if (!moved_one) {
            return fail(Error::io(std::move(moved_one.error())));
        }
    }
    return moved;
}

void finish_staged_run_moves(MovedRuns& moved) {
    moved.armed_ = false;
    for (const MovedRuns::Move& move : moved.moves_) {
        if (move.table_dir) (void)remove_durable_tree(*move.table_dir, move.staging_rel);
    }
}

std::map<std::uint64_t, RunRowIds> staged_run_row_ids(std::span<const StagedRun> runs) {
    std::map<std::uint64_t, RunRowIds> out;
    for (const StagedRun& run : runs) {
        RunRowIds ids;
        ids.row_ids.reserve(run.rows.size());
        for (const Row& row : run.rows) ids.row_ids.push_back(row.row_id.value);
        ids.stretches = run.insert_stretches;
        out.insert_or_assign(run.table_id, std::move(ids));
    }
    return out;
}

Result<void> encode_staged_run_logs(std::span<StagedRun> runs, const CancellationScope* cancel) {
    for (StagedRun& run : runs) {
        if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
        std::vector<ChunkBounds> bounds;
        std::vector<std::uint32_t> offsets;
        EncodedSpilledRows logged = plan_encoded_chunks(run, bounds, offsets);
        // A row too large for a record fails the commit under the
        // sequencer: nothing is encoded.
        if (logged.oversized_record == 0) {
            for (Row& row : run.rows) row.committed_epoch = 0;
            tbb::parallel_for(std::size_t{0}, bounds.size(), [&](std::size_t c) {
                const ChunkBounds& chunk = bounds[c];
                EncodedSpilledChunk& out = logged.chunks[c];
                out.bytes = encode_put_rows(std::span<const Row>(run.rows).subspan(chunk.start, chunk.end - chunk.start));
                out.row_offsets.assign(offsets.begin() + static_cast<std::ptrdiff_t>(chunk.start),
                                       offsets.begin() + static_cast<std::ptrdiff_t>(chunk.end));
            });
            for (std::size_t c = 0; c < bounds.size(); ++c) {
                if (logged.chunks[c].bytes.size() != bounds[c].bytes) {
                    return fail(Error::other("spilled rows encoded to another length than measured"));
                }
            }
        }
        if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
        run.logged = std::move(logged);
    }
    return {};
}

Result<void> encode_spilled_rows(std::span<StagedRun> runs, std::uint64_t epoch, std::uint64_t& total,
                                 const CancellationScope* cancel, std::vector<Op>& out) {
    struct Planned {
        StagedRun* run = nullptr;
        ChunkBounds bounds;
        // Of run->logged, when the run's records were made ahead.
        EncodedSpilledChunk* made = nullptr;
    };
    // Every limit is checked before any row is encoded, in the order of the
    // records; the chunks are then independent and encoded (or given their
    // epoch) side by side (a large load is several).
    std::vector<Planned> planned;
    for (StagedRun& run : runs) {
        if (!run.logged) {
            auto chunks = plan_chunks(run, epoch, total, cancel);
            if (!chunks) return fail(std::move(chunks.error()));
            for (const ChunkBounds& bounds : *chunks) planned.push_back(Planned{&run, bounds, nullptr});
            continue;
        }
        if (run.logged->taken) return fail(Error::other("spilled rows were already logged"));
        for (EncodedSpilledChunk& chunk : run.logged->chunks) {
            if (auto counted = count_chunk(chunk.length, total); !counted) return fail(std::move(counted.error()));
            planned.push_back(Planned{&run, ChunkBounds{0, 0, chunk.length}, &chunk});
        }
        if (run.logged->oversized_record != 0) return fail(chunk_too_large(run.logged->oversized_record));
        for (Row& row : run.rows) row.committed_epoch = epoch;
    }
    std::vector<std::vector<std::uint8_t>> encoded(planned.size());
    tbb::parallel_for(std::size_t{0}, planned.size(), [&](std::size_t i) {
        const Planned& chunk = planned[i];
        if (chunk.made != nullptr) {
            encoded[i] = std::move(chunk.made->bytes);
            for (const std::uint32_t offset : chunk.made->row_offsets) {
                platform::store_le<std::uint64_t>(encoded[i], offset + 8, epoch);
            }
            return;
        }
        encoded[i] = encode_put_rows(std::span<const Row>(chunk.run->rows).subspan(
            chunk.bounds.start, chunk.bounds.end - chunk.bounds.start));
    });
    for (StagedRun& run : runs) {
        if (run.logged) run.logged->taken = true;
    }
    if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
    out.reserve(out.size() + planned.size());
    for (std::size_t i = 0; i < planned.size(); ++i) {
        if (encoded[i].size() != planned[i].bounds.bytes) {
            return fail(Error::other("spilled rows encoded to another length than measured"));
        }
        out.push_back(Op{Op::SpilledRows{planned[i].run->table_id, std::move(encoded[i])}});
    }
    return {};
}

std::vector<AddedRun> added_runs_of(std::span<const StagedRun> runs) {
    std::vector<AddedRun> out;
    out.reserve(runs.size());
    for (const StagedRun& run : runs) {
        AddedRun added;
        added.table_id = run.table_id;
        platform::store_le<RunId>(added.run_id, 0, RunId{run.run_id});
        added.row_count = run.header.row_count;
        added.level = run.header.level;
        added.min_row_id = run.header.min_row_id;
        added.max_row_id = run.header.max_row_id;
        added.content_hash = run.header.content_hash;
        out.push_back(added);
    }
    return out;
}

Result<void> install_staged_run(TableEngine& table, const StagedRun& run, std::uint64_t epoch,
                                types::HlcTimestamp commit_ts, bool truncated) {
    // Listed first: the rows are read from the run from now on.
    table.register_run(RunRef{RunId{run.run_id}, run.header.level, epoch, run.header.row_count}, run.header.min_row_id,
                       run.header.max_row_id);
    if (truncated) table.advance_flushed_epoch(epoch);
    return apply_run_rows(table, run.rows, epoch, commit_ts);
}

}  // namespace rerazuder::core
