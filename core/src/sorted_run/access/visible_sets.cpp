/*
 * Builds whole rows, positions or deleted row ids from a run at a read point. Most functions here
 * go through choose_from_values, which picks one version per row id from the run's column values,
 * and then sort the chosen positions, since the map has no order. Deletion markers survive the
 * choice: visible_rows and visible_rows_of return them, live_rows and value_visible_positions drop
 * them, and deleted_row_ids reports just those. materialize_rows stands apart, returning every
 * stored version without any choice.
 */
#include "core/src/sorted_run/access/visible_sets.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/access/version_choice.h"
#include "core/src/sorted_run/access/whole_column.h"
#include "core/src/sorted_run/commit_hlc_cell.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kMaterializePollInterval = 256;

// A position past the column's end or a value that is not an Int64 reads as 0, so a short epoch
// column gives its missing rows epoch 0.
uint64_t int_or_zero(const std::vector<Value>& values, std::size_t p) {
    return p < values.size() && values[p].kind() == ValueKind::Int64 ? static_cast<uint64_t>(values[p].as_int64())
                                                                     : 0;
}

// The chosen version of every row id from whole-column values, walking every
// position (versions of one row id need not be adjacent here); of only the
// ids in `only` when it is given.
Result<std::unordered_map<uint64_t, ChosenVersion>> choose_from_values(const SortedRun& run, const SnapshotStamp& at,
                                                                      const std::vector<uint64_t>* only = nullptr) {
    auto ids = run.column_values(kRowIdColumn);
    if (!ids) return fail(std::move(ids.error()));
    auto epochs = run.column_values(kEpochColumn);
    if (!epochs) return fail(std::move(epochs.error()));
    const std::vector<Value>* hlcs = nullptr;
    if (run.column(kCommitHlcColumn)) {
        auto values = run.column_values(kCommitHlcColumn);
        if (!values) return fail(std::move(values.error()));
        hlcs = *values;
    }
    std::unordered_map<uint64_t, VersionChoice> choices;
    if (only != nullptr) {
        choices.reserve(only->size());
        // The keys put in here act as the filter for the walk below. An id listed twice gets one
        // entry, and an id the run does not hold keeps an empty choice, which is dropped at the
        // end.
        for (uint64_t id : *only) choices.try_emplace(id);
    }
    for (std::size_t p = 0; p < (*ids)->size(); ++p) {
        const uint64_t row_id = int_or_zero(**ids, p);
        VersionChoice* choice = nullptr;
        if (only == nullptr) {
            choice = &choices[row_id];
        } else if (auto found = choices.find(row_id); found != choices.end()) {
            choice = &found->second;
        } else {
            continue;
        }
        const auto hlc = hlcs && p < hlcs->size() ? hlc_from_value((*hlcs)[p]) : std::nullopt;
        choice->offer(at, version_of(row_id, int_or_zero(**epochs, p), hlc), p);
    }
    std::unordered_map<uint64_t, ChosenVersion> out;
    for (auto& [row_id, choice] : choices) {
        // An id whose versions are all invisible at the read point has no chosen version and is
        // left out.
        if (choice.chosen()) out.emplace(row_id, *choice.chosen());
    }
    return out;
}

}  // namespace

Result<std::vector<RowVersion>> visible_rows(const SortedRun& run, const SnapshotStamp& at) {
    return visible_rows_of(run, nullptr, at);
}

// A null row_ids asks for every row id, while an empty vector asks for none. A row whose chosen
// version is a deletion marker is returned with its deleted flag set, so a caller can tell a
// deleted row from an absent one.
Result<std::vector<RowVersion>> visible_rows_of(const SortedRun& run, const std::vector<uint64_t>* row_ids,
                                                const SnapshotStamp& at) {
    if (run.header().row_count == 0) return std::vector<RowVersion>{};
    auto chosen = choose_from_values(run, at, row_ids);
    if (!chosen) return fail(std::move(chosen.error()));
    std::vector<uint64_t> positions;
    positions.reserve(chosen->size());
    for (const auto& [row_id, version] : *chosen) positions.push_back(version.position);
    // Rows come out in run order, whatever the order of the requested ids.
    std::sort(positions.begin(), positions.end());
    auto reader = RunRowReader::over(run);
    if (!reader) return fail(std::move(reader.error()));
    std::vector<RowVersion> rows;
    rows.reserve(positions.size());
    for (uint64_t p : positions) rows.push_back(reader->row(p));
    return rows;
}

Result<std::vector<RowVersion>> live_rows(const SortedRun& run, const SnapshotStamp& at) {
    auto rows = visible_rows(run, at);
    if (!rows) return fail(std::move(rows.error()));
    // Markers are removed after the choice, so that a deleted row does not reappear as its older
    // version.
    std::erase_if(*rows, [](const RowVersion& v) { return v.row.deleted; });
    return rows;
}

Result<std::vector<uint64_t>> value_visible_positions(const SortedRun& run, const SnapshotStamp& at) {
    if (run.header().row_count == 0) return std::vector<uint64_t>{};
    auto chosen = choose_from_values(run, at);
    if (!chosen) return fail(std::move(chosen.error()));
    auto deleted = run.column_values(kDeletedColumn);
    if (!deleted) return fail(std::move(deleted.error()));
    const std::vector<Value>& flags = **deleted;
    std::vector<uint64_t> positions;
    positions.reserve(chosen->size());
    for (const auto& [row_id, version] : *chosen) {
        const uint64_t p = version.position;
        // A missing or non-Bool flag counts as not deleted.
        const bool is_deleted = p < flags.size() && flags[p].kind() == ValueKind::Bool && flags[p].as_bool();
        if (!is_deleted) positions.push_back(p);
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

Result<std::vector<uint64_t>> deleted_row_ids(const SortedRun& run, const SnapshotStamp& at) {
    const RunHeader& header = run.header();
    if (header.row_count == 0) return std::vector<uint64_t>{};
    const bool has_hlc = run.column(kCommitHlcColumn) != nullptr;
    // A unique-row-id run holds no deletion markers (its writer refuses them).
    if (run_sight(run, at) != RunSight::Versions && (!at.has_ts() || !has_hlc)) return std::vector<uint64_t>{};
    auto sys = system_columns(run);
    if (!sys) return fail(std::move(sys.error()));
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    if (has_hlc) {
        auto column = decode_whole_column(run, kCommitHlcColumn);
        if (!column) return fail(std::move(column.error()));
        hlcs = hlcs_of(*column);
    }
    std::vector<uint64_t> out;
    const std::size_t n = sys->row_ids.size();
    // Relies on versions of one id being adjacent, as scan_run does, and gives ids in run order.
    for (std::size_t start = 0; start < n;) {
        const int64_t id = sys->row_ids[start];
        VersionChoice choice;
        std::size_t end = start;
        for (; end < n && sys->row_ids[end] == id; ++end) {
            const auto hlc = end < hlcs.size() ? hlcs[end] : std::nullopt;
            choice.offer(at, version_of(static_cast<uint64_t>(id), sys->epochs[end], hlc), end);
        }
        // The reverse of scan_run's test. A marker newer than the read point does not count: with
        // a live version at epoch 3, a marker at epoch 5 and no timestamps, a read at 4 does not
        // list the id.
        if (choice.chosen() && sys->deleted[choice.chosen()->position] != 0) out.push_back(static_cast<uint64_t>(id));
        start = end;
    }
    return out;
}

Result<std::vector<RowVersion>> materialize_rows(const SortedRun& run, const CancellationScope* scope, uint64_t limit) {
    const uint64_t row_count = run.header().row_count;
    // Checked against the header before anything is reserved or decoded. The limit is inclusive: 5
    // rows pass with a limit of 5 and fail with 4.
    if (limit < row_count) {
        return fail(Error::resource_limit_exceeded("controlled run row materialization", row_count, limit));
    }
    std::vector<RowVersion> rows;
    rows.reserve(static_cast<std::size_t>(row_count));
    std::optional<RunRowReader> reader;
    for (uint64_t p = 0; p < row_count; ++p) {
        // With a scope, the poll falls on rows 0, 256, 512 and so on.
        if (scope && p % kMaterializePollInterval == 0) {
            if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
        }
        // The reader is made inside the loop, after the first poll, so a call already cancelled
        // does not pay for it and an empty run never opens one.
        if (!reader) {
            auto over = RunRowReader::over(run);
            if (!over) return fail(std::move(over.error()));
            reader.emplace(std::move(*over));
        }
        rows.push_back(reader->row(p));
    }
    // A cancellation that arrives after the last poll in the loop still turns the result into an
    // error, also for an empty run.
    if (scope) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    return rows;
}

}  // namespace rerazuder::core
