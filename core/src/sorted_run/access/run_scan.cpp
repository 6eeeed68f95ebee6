/*
 * Works out which rows of one run a read point sees and returns their positions and row ids.
 * run_sight chooses the path from the header: a run read by position needs its row ids and, at
 * most, its commit timestamps, while any other run has its versions weighed against each other
 * through VersionChoice. Timestamps travel as a vector that is empty when the run has no such
 * column, so lookups check the index and treat a missing entry as no timestamp. A deletion marker
 * that wins the choice hides its row id; no older version is shown in its place.
 */
#include "core/src/sorted_run/access/run_scan.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "core/src/sorted_run/access/version_choice.h"
#include "core/src/sorted_run/access/whole_column.h"
#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/page_cache.h"

namespace rerazuder::core {
namespace {

Result<std::vector<std::optional<types::HlcTimestamp>>> run_hlcs(const SortedRun& run) {
    if (!run.column(kCommitHlcColumn)) return std::vector<std::optional<types::HlcTimestamp>>{};
    auto column = decode_whole_column(run, kCommitHlcColumn);
    if (!column) return fail(std::move(column.error()));
    return hlcs_of(*column);
}

// No row's commit timestamp lies past the read point (or none is compared).
Result<bool> reaches_newest_commit(const SortedRun& run, const SnapshotStamp& at) {
    // Without a timestamp on either side there is nothing to compare, so the answer is yes before
    // any statistic is read.
    if (!at.has_ts() || !run.column(kCommitHlcColumn)) return true;
    auto newest = run.newest_commit_ts();
    if (!newest) return fail(std::move(newest.error()));
    // A run whose newest timestamp is absent passes too. With a newest timestamp of 50, a read at
    // 60 takes every row, while a read at 40 has to look at the rows one by one.
    return !*newest || **newest <= at.ts;
}

// The run's row ids in order, read page after page as the decoded-page
// cache holds them (a page it lacks is kept only where it has room, as a
// scan's are): neither each page nor their join is copied first. A run
// without a row-id page reads as the whole-column decode gives it.
Result<std::vector<uint64_t>> run_row_ids(const SortedRun& run) {
    const ColumnPageHeader* entry = run.column(kRowIdColumn);
    if (entry == nullptr || entry->pages.empty()) {
        auto ids = decode_whole_column(run, kRowIdColumn);
        if (!ids) return fail(std::move(ids.error()));
        const auto* id_data = std::get_if<NativeInt64>(&ids->storage());
        if (!id_data) return fail(Error::invalid_argument("sys row_id not int64"));
        return std::vector<uint64_t>(id_data->data.begin(), id_data->data.end());
    }
    const TypeId& type = run.column_type(kRowIdColumn);
    std::vector<std::shared_ptr<const NativeColumn>> pages;
    // Two passes: the first collects the pages and their total size, the second copies into a
    // vector reserved once. The shared pointers keep each page alive until the copy, even one the
    // cache had no room to keep.
    pages.reserve(entry->pages.size());
    std::size_t total = 0;
    for (std::size_t p = 0; p < entry->pages.size(); ++p) {
        auto page = PageCache::shared_page(run, type, kRowIdColumn, p, entry->pages[p].row_count,
                                           PageAdmission::IfRoom);
        if (!page) return fail(std::move(page.error()));
        const auto* data = std::get_if<NativeInt64>(&(*page)->storage());
        if (data == nullptr) return fail(Error::invalid_argument("sys row_id not int64"));
        total += data->data.size();
        pages.push_back(std::move(*page));
    }
    std::vector<uint64_t> ids;
    ids.reserve(total);
    for (const auto& page : pages) {
        const NativeArray<int64_t>& data = std::get<NativeInt64>(page->storage()).data;
        ids.insert(ids.end(), data.begin(), data.end());
    }
    return ids;
}

// Every row visible without consulting epochs or deletion markers: a
// unique-row-id run created at or before the read epoch.
Result<RunScan> scan_unique_run(const SortedRun& run, const SnapshotStamp& at) {
    auto ids = run_row_ids(run);
    if (!ids) return fail(std::move(ids.error()));
    RunScan out;
    const std::size_t n = ids->size();
    auto every_row = reaches_newest_commit(run, at);
    if (!every_row) return fail(std::move(every_row.error()));
    if (*every_row) {
        // Position i is row i here, so the id vector can be moved out whole and no timestamp is
        // decoded.
        out.positions.resize(n);
        for (std::size_t i = 0; i < n; ++i) out.positions[i] = i;
        out.row_ids = std::move(*ids);
        return out;
    }
    auto hlcs = run_hlcs(run);
    if (!hlcs) return fail(std::move(hlcs.error()));
    for (std::size_t i = 0; i < n; ++i) {
        const auto hlc = i < hlcs->size() ? (*hlcs)[i] : std::nullopt;
        // Positions keep their place in the run when rows are skipped: timestamps 10, 30 and none,
        // read at 20, give positions 0 and 2.
        if (!hlc || *hlc <= at.ts) {
            out.positions.push_back(i);
            out.row_ids.push_back((*ids)[i]);
        }
    }
    return out;
}

}  // namespace

RunSight run_sight(const SortedRun& run, const SnapshotStamp& at) {
    const RunHeader& header = run.header();
    if ((header.flags & kRunFlagUniqueRowIds) == 0) return RunSight::Versions;
    // A commit's run is written before its epoch is known: its header's
    // creation epoch says nothing, its rows all take the assigned one.
    if (const std::optional<uint64_t> assigned = run.assigned_epoch()) {
        // With an assigned epoch of 7, a read at 6 sees no row and a read at 7 reads by position.
        return *assigned <= at.epoch ? RunSight::Positions : RunSight::None;
    }
    // A run created after the read epoch may still hold rows from earlier epochs, so it falls back
    // to comparing each row's own epoch instead of being ruled out.
    return header.epoch_created <= at.epoch ? RunSight::Positions : RunSight::Versions;
}

Result<bool> run_wholly_visible(const SortedRun& run, const SnapshotStamp& at) {
    // False means only that the rows can't be taken unchecked; some or all of them may still be
    // visible.
    if (run_sight(run, at) != RunSight::Positions) return false;
    return reaches_newest_commit(run, at);
}

Result<RunScan> scan_run(const SortedRun& run, const SnapshotStamp& at) {
    const RunHeader& header = run.header();
    if (header.row_count == 0) return RunScan{};
    switch (run_sight(run, at)) {
        case RunSight::None: return RunScan{};
        case RunSight::Positions: return scan_unique_run(run, at);
        case RunSight::Versions: break;
    }
    auto sys = system_columns(run);
    if (!sys) return fail(std::move(sys.error()));
    auto hlcs = run_hlcs(run);
    if (!hlcs) return fail(std::move(hlcs.error()));
    RunScan out;
    out.positions.reserve(sys->row_ids.size());
    out.row_ids.reserve(sys->row_ids.size());
    const std::size_t n = sys->row_ids.size();
    // The lone version of a row id is chosen exactly when it is visible:
    // one reused header asks the rule, with no choice to build per row.
    RowVersion lone;
    // Versions of one row id are expected next to each other: each turn handles one stretch of
    // equal ids and moves start past it.
    for (std::size_t start = 0; start < n;) {
        const int64_t id = sys->row_ids[start];
        if (start + 1 == n || sys->row_ids[start + 1] != id) {
            lone.row.row_id = RowId{static_cast<uint64_t>(id)};
            lone.row.committed_epoch = sys->epochs[start];
            // Assigned on every turn, also when there is no timestamp, since the reused header
            // would otherwise carry the previous row's timestamp into this check.
            lone.commit_ts = start < hlcs->size() ? (*hlcs)[start] : std::nullopt;
            if (is_visible(at, lone) && sys->deleted[start] == 0) {
                out.positions.push_back(start);
                out.row_ids.push_back(static_cast<uint64_t>(id));
            }
            ++start;
            continue;
        }
        VersionChoice choice;
        std::size_t end = start;
        for (; end < n && sys->row_ids[end] == id; ++end) {
            const auto hlc = end < hlcs->size() ? (*hlcs)[end] : std::nullopt;
            choice.offer(at, version_of(static_cast<uint64_t>(id), sys->epochs[end], hlc), end);
        }
        // The marker is tested after the choice, not before. With a live version at epoch 3 and a
        // deleted one at epoch 5, and no timestamps, a read at 6 shows nothing; dropping the
        // deleted version earlier would bring the old one back.
        if (choice.chosen() && sys->deleted[choice.chosen()->position] == 0) {
            out.positions.push_back(choice.chosen()->position);
            out.row_ids.push_back(static_cast<uint64_t>(id));
        }
        start = end;
    }
    return out;
}

Result<std::optional<RunSelection>> select_unique_run_rows(const SortedRun& run, std::span<const uint64_t> row_ids,
                                                           const SnapshotStamp& at) {
    const RunHeader& header = run.header();
    const RunSight sight = run_sight(run, at);
    // An empty optional tells the caller to use the version choice; an empty selection, returned
    // below, is a final answer of no rows.
    if (sight == RunSight::Versions) return std::optional<RunSelection>();
    RunSelection out;
    if (sight == RunSight::None || header.row_count == 0 || row_ids.empty()) {
        return std::optional<RunSelection>(std::move(out));
    }
    const ColumnPageHeader* ids = run.column(kRowIdColumn);
    if (ids == nullptr) return fail(Error::column_not_found(fmt::format("column {}", kRowIdColumn)));
    // As scan_unique_run: a row without a commit timestamp, or read without
    // one, is visible.
    const bool check_hlc = at.has_ts() && run.column(kCommitHlcColumn) != nullptr;
    const std::vector<PageStat>& pages = ids->pages;
    std::size_t next = 0;
    std::size_t page = 0;
    while (next < row_ids.size() && page < pages.size()) {
        // One version per row id: the pages' id bounds ascend without overlap.
        const uint64_t wanted = row_ids[next];
        // Both cursors only move forward. With pages bounded 10 to 20 and 30 to 40 and wanted ids
        // 5, 25 and 35, the ids 5 and 25 are passed over by bounds alone and only the second page
        // is decoded, for 35.
        page = static_cast<std::size_t>(
            std::partition_point(pages.begin() + static_cast<std::ptrdiff_t>(page), pages.end(),
                                 [&](const PageStat& stat) { return stat.last_row_id < wanted; }) -
            pages.begin());
        if (page == pages.size()) break;
        const PageStat& stat = pages[page];
        // The id falls in the gap before this page, so all wanted ids below the page's first one
        // are skipped together. The loop then starts over, because the next wanted id may lie
        // beyond this page as well.
        if (wanted < stat.first_row_id) {
            next = static_cast<std::size_t>(
                std::lower_bound(row_ids.begin() + static_cast<std::ptrdiff_t>(next), row_ids.end(),
                                 stat.first_row_id) -
                row_ids.begin());
            continue;
        }
        auto id_page = run.decoded_page(kRowIdColumn, page);
        if (!id_page) return fail(std::move(id_page.error()));
        const auto* id_data = std::get_if<NativeInt64>(&(*id_page)->storage());
        if (id_data == nullptr) return fail(Error::invalid_argument("sys row_id not int64"));
        const NativeColumn* hlc_page = nullptr;
        if (check_hlc) {
            // The timestamp page is fetched by the row-id page's number and read at the same
            // index, which relies on both columns being cut into pages at the same rows.
            auto hlc = run.decoded_page(kCommitHlcColumn, page);
            if (!hlc) return fail(std::move(hlc.error()));
            hlc_page = *hlc;
        }
        const NativeArray<int64_t>& values = id_data->data;
        PageSelection selection{page, {}};
        auto from = values.begin();
        // Each wanted id up to the page's upper bound is used up here, found or not, so the page
        // can be left for good afterwards.
        for (; next < row_ids.size() && row_ids[next] <= stat.last_row_id; ++next) {
            const auto id = static_cast<int64_t>(row_ids[next]);
            // Wanted ids mostly follow one another as the page's do: the next
            // slot is tried before a search.
            if (from != values.end() && *from < id) ++from;
            // In a page holding 10, 11, 15 and 20, wanted ids 10 and 11 are met by stepping; for
            // 20 the step lands on 15 and the search goes on from there. After a miss, from rests
            // on the first larger id, which is still right for the next wanted one.
            if (from == values.end() || *from != id) from = std::lower_bound(from, values.end(), id);
            if (from == values.end() || *from != id) continue;
            const auto index = static_cast<std::size_t>(from - values.begin());
            if (hlc_page != nullptr) {
                const auto hlc = hlc_at(*hlc_page, index);
                if (hlc && *hlc > at.ts) continue;
            }
            selection.positions.push_back(index);
            out.row_ids.push_back(row_ids[next]);
        }
        if (!selection.positions.empty()) out.pages.push_back(std::move(selection));
        ++page;
    }
    return std::optional<RunSelection>(std::move(out));
}

Result<std::vector<uint64_t>> visible_positions(const SortedRun& run, const SnapshotStamp& at) {
    if (run.header().row_count == 0) return std::vector<uint64_t>{};
    auto sys = system_columns(run);
    if (!sys) return fail(std::move(sys.error()));
    auto hlcs = run_hlcs(run);
    if (!hlcs) return fail(std::move(hlcs.error()));
    // Choices are kept per row id in a map, so unlike scan_run this does not need the versions of
    // an id to be adjacent.
    std::unordered_map<int64_t, VersionChoice> choices;
    for (std::size_t p = 0; p < sys->row_ids.size(); ++p) {
        const int64_t id = sys->row_ids[p];
        const auto hlc = p < hlcs->size() ? (*hlcs)[p] : std::nullopt;
        choices[id].offer(at, version_of(static_cast<uint64_t>(id), sys->epochs[p], hlc), p);
    }
    std::vector<uint64_t> positions;
    positions.reserve(choices.size());
    for (const auto& [id, choice] : choices) {
        if (choice.chosen() && sys->deleted[choice.chosen()->position] == 0) {
            positions.push_back(choice.chosen()->position);
        }
    }
    // The map yields ids in no fixed order; sorting restores run order.
    std::sort(positions.begin(), positions.end());
    return positions;
}

}  // namespace rerazuder::core
