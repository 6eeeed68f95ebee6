#include "core/src/commit/staged_runs.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <tbb/parallel_for.h>

#include "core/src/commit/commit_step_support.h"
#include "core/src/durable_file/removal.h"
#include "core/src/saturating.h"
#include "core/src/table/table_writes.h"
#include "platform/include/memory.h"

namespace rerazuder::core {

namespace {

Error chunk_too_large(std::uint64_t requested) {
    return Error::resource_limit_exceeded("spilled WAL row bytes", requested, kSpilledChunkLimit);
}

// Counts one chunk against the commit's total.
Result<void> count_chunk(std::uint64_t bytes, std::uint64_t& total) {
    if (bytes > kSpilledChunkLimit) return fail(chunk_too_large(bytes));
    total = saturating_add_u64(total, bytes);
    if (total > kSpilledTransactionLimit) {
        return fail(Error::resource_limit_exceeded("spilled WAL transaction bytes", total, kSpilledTransactionLimit));
    }
    return {};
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
    // The keys hold the ids the rows were packed with.
    for (const StagedRun& run : runs) out.insert_or_assign(run.table_id, RunRowIds{&run.keys, run.insert_stretches});
    return out;
}

Op SpilledRecords::take(std::size_t i) {
    const At at = at_.at(i);
    // The record before, freed once appended, is handed back to the system
    // before this one is made: the allocator would keep it resident beside
    // this one (a record is up to 24 MiB).
    if (i != 0) platform::hand_back_freed_memory();
    return Op{Op::SpilledRows{at.run->table_id, at.run->rows.take_record(at.record)}};
}

Result<SpilledRecords> stamp_spilled_rows(std::span<StagedRun> runs, std::uint64_t epoch, std::uint64_t& total,
                                          const CancellationScope* cancel) {
    // Every limit is checked before any record is made, in record order, as
    // if the records were appended one after the other.
    SpilledRecords out;
    for (const StagedRun& run : runs) {
        if (run.rows.taken()) return fail(Error::other("spilled rows were already logged"));
        const PackedRunRows& rows = run.rows;
        const std::size_t counted = rows.oversized_record() != 0 ? rows.records_before_oversized() : rows.record_count();
        for (std::size_t r = 0; r < counted; ++r) {
            if (auto counted_one = count_chunk(rows.record_length(r), total); !counted_one) {
                return fail(std::move(counted_one.error()));
            }
        }
        if (rows.oversized_record() != 0) return fail(chunk_too_large(rows.oversized_record()));
    }
    if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
    // A compressed block takes the epoch beside it; a plain one, in place.
    tbb::parallel_for(std::size_t{0}, runs.size(), [&](std::size_t i) { runs[i].rows.set_committed_epoch(epoch); });
    if (auto live = check_cancellation(cancel); !live) return fail(std::move(live.error()));
    for (StagedRun& run : runs) {
        for (std::size_t r = 0; r < run.rows.record_count(); ++r) out.at_.push_back(SpilledRecords::At{&run, r});
    }
    return out;
}

Result<void> encode_spilled_rows(std::span<StagedRun> runs, std::uint64_t epoch, std::uint64_t& total,
                                 const CancellationScope* cancel, std::vector<Op>& out) {
    auto records = stamp_spilled_rows(runs, epoch, total, cancel);
    if (!records) return fail(std::move(records.error()));
    out.reserve(out.size() + records->size());
    for (std::size_t i = 0; i < records->size(); ++i) out.push_back(records->take(i));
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
    return apply_run_rows(table, run.keys, epoch, commit_ts);
}

}  // namespace rerazuder::core
