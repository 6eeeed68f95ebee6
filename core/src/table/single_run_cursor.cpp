#include "core/src/table/single_run_cursor.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "core/src/memtable/visibility.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {

uint64_t batch_rows(const std::optional<std::vector<NativeColumn>>& batch) {
    return batch && !batch->empty() ? batch->front().rows() : 0;
}

// The batch iterator passes over empty groups without a batch.
std::vector<uint64_t> non_empty_group_rows(const std::vector<PageSelection>& groups) {
    std::vector<uint64_t> rows;
    for (const PageSelection& group : groups) {
        if (!group.positions.empty()) rows.push_back(group.positions.size());
    }
    return rows;
}

// An in-memory version, tombstones included, shadows the run's row of its id
// unless the run holds a strictly newer visible version: then the run's row
// stands and the in-memory one is left out, as every other read decides.
Result<void> drop_outdated_overlay(const SortedRun& run, const SnapshotStamp& at,
                                   std::map<uint64_t, RowVersion>& overlay) {
    for (auto it = overlay.begin(); it != overlay.end();) {
        auto probe = probe_version(run, it->first, at);
        if (!probe) return fail(std::move(probe.error()));
        if (*probe) {
            RowVersion in_run;
            in_run.row.row_id = RowId{it->first};
            in_run.row.committed_epoch = (*probe)->epoch;
            in_run.row.deleted = (*probe)->deleted;
            in_run.commit_ts = (*probe)->commit_hlc;
            const RowVersion* best = nullptr;
            keep_newest_visible(at, best, in_run);
            keep_newest_visible(at, best, it->second);
            if (best == &in_run) {
                it = overlay.erase(it);
                continue;
            }
        }
        ++it;
    }
    return {};
}

}  // namespace

SingleRunCursor::SingleRunCursor(std::shared_ptr<const SortedRun> run, std::vector<ProjectedColumn> projected,
                                 std::vector<PageSelection> groups, std::optional<std::vector<NativeColumn>> pending)
    : run_(std::move(run)),
      projected_(projected),
      group_rows_(non_empty_group_rows(groups)),
      pending_rows_(batch_rows(pending)),
      remaining_(std::accumulate(group_rows_.begin(), group_rows_.end(), uint64_t{0}) + pending_rows_),
      batches_(*run_, std::move(projected), std::move(groups), pending_rows_ > 0, std::move(pending)) {}

Result<std::optional<std::vector<NativeColumn>>> SingleRunCursor::next_batch() {
    auto batch = batches_.next();
    if (delivered_groups_ < group_rows_.size()) {
        remaining_ -= group_rows_[delivered_groups_++];
    } else {
        remaining_ -= std::min(remaining_, pending_rows_);
        pending_rows_ = 0;
    }
    return batch;
}

std::vector<TypeId> SingleRunCursor::column_types() const {
    std::vector<TypeId> out;
    out.reserve(projected_.size());
    for (const ProjectedColumn& column : projected_) out.push_back(column.type);
    return out;
}

std::vector<PageSelection> group_positions_by_page(const std::vector<uint64_t>& positions,
                                                   const std::vector<uint64_t>& row_ids,
                                                   const std::vector<uint64_t>& page_rows, const RowIdSet* keep) {
    std::vector<uint64_t> first;  // first position of every page
    first.reserve(page_rows.size());
    uint64_t at = 0;
    for (uint64_t rows : page_rows) {
        first.push_back(at);
        at += rows;
    }
    std::vector<std::pair<uint64_t, std::size_t>> located;  // page, offset within it
    located.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (keep != nullptr && !keep->contains(row_ids[i])) continue;
        const uint64_t position = positions[i];
        auto it = std::upper_bound(first.begin(), first.end(), position);
        if (it == first.begin()) continue;
        const uint64_t page = static_cast<uint64_t>(it - first.begin()) - 1;
        if (position - first[page] >= page_rows[page]) continue;
        located.emplace_back(page, static_cast<std::size_t>(position - first[page]));
    }
    // Positions of a scan come ascending already; only others need the sort.
    if (!std::is_sorted(located.begin(), located.end())) std::sort(located.begin(), located.end());
    std::vector<PageSelection> out;
    for (const auto& [page, offset] : located) {
        if (out.empty() || out.back().page != page) out.push_back(PageSelection{page, {}});
        out.back().positions.push_back(offset);
    }
    return out;
}

std::vector<NativeColumn> gather_columns(const std::vector<Row>& rows, const std::vector<ProjectedColumn>& projected) {
    std::vector<NativeColumn> out;
    out.reserve(projected.size());
    std::vector<const Value*> cells(rows.size());
    for (const ProjectedColumn& column : projected) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto cell = rows[i].columns.find(column.column_id);
            cells[i] = cell == rows[i].columns.end() ? nullptr : &cell->second;
        }
        out.push_back(NativeColumn::from_value_refs(column.type, cells));
    }
    return out;
}

std::vector<NativeColumn> in_memory_batch(const std::vector<Row>& rows, const std::vector<ProjectedColumn>& projected) {
    if (projected.empty()) return {NativeColumn::all_null(NativeKind::Int64, rows.size())};
    return gather_columns(rows, projected);
}

Result<std::optional<std::unique_ptr<SingleRunCursor>>> open_single_run_cursor(
    const TableEngine& table, const SnapshotStamp& at, std::vector<ProjectedColumn> projected,
    const std::optional<RowIdSet>& candidates) {
    using Answer = std::optional<std::unique_ptr<SingleRunCursor>>;
    if (table.counters().ttl || table.files().run_refs.size() != 1) return Answer();
    auto opened = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!opened) return fail(std::move(opened.error()));
    const std::shared_ptr<const SortedRun>& run = *opened;
    auto scan = scan_run(*run, at);
    if (!scan) return fail(std::move(scan.error()));
    auto overlay = in_memory_visible_versions(table, at);
    if (!overlay) return fail(std::move(overlay.error()));
    if (auto kept = drop_outdated_overlay(*run, at, *overlay); !kept) return fail(std::move(kept.error()));
    std::optional<RowIdSet> keep = candidates;
    if (!overlay->empty()) {
        if (keep) {
            for (const auto& [id, version] : *overlay) keep->remove(id);
        } else {
            std::vector<uint64_t> ids;
            ids.reserve(scan->row_ids.size());
            for (uint64_t id : scan->row_ids) {
                if (!overlay->contains(id)) ids.push_back(id);
            }
            keep = RowIdSet::sorted(sort_dedup_u64(std::move(ids)));
        }
    }
    std::vector<Row> memory_rows;
    for (auto& [id, version] : *overlay) {
        if (version.row.deleted || (candidates && !candidates->contains(id))) continue;
        memory_rows.push_back(std::move(version.row));
    }
    std::vector<PageSelection> groups;
    if (!scan->positions.empty()) {
        auto page_rows = run->page_row_counts();
        if (!page_rows) return fail(std::move(page_rows.error()));
        groups = group_positions_by_page(scan->positions, scan->row_ids, *page_rows, keep ? &*keep : nullptr);
    }
    std::optional<std::vector<NativeColumn>> pending;
    if (!memory_rows.empty()) pending = in_memory_batch(memory_rows, projected);
    return Answer(std::make_unique<SingleRunCursor>(run, std::move(projected),
                                                    std::move(groups), std::move(pending)));
}

}  // namespace rerazuder::core
