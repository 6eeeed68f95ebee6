/*
 * Scans a table as column batches, joining rows stored in sorted runs with rows still in memory. A
 * scan first resolves its conditions to candidate row ids, then opens a cursor for one run or for
 * several, and answers none when neither form applies. Opening decides for each row id which store
 * holds the version to deliver; the cursor afterwards only decodes the chosen positions and hands
 * over the in-memory rows as a last batch. A result cache in front of this path keeps finished
 * column sets under an identity that includes the visible epoch.
 */
#include "core/src/table/scan_cursors.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "core/src/memtable/cell_prefetch.h"
#include "core/src/memtable/visibility.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/search/condition_fingerprint.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/src/trace/trace_meters.h"

namespace rerazuder::core {

// Columns are moved out of each batch into a list per projected column and concatenated once at
// the end, so growing results are not copied again with every batch. On an error or a cancellation
// the pieces gathered so far are dropped and only the error is returned.
Result<ColumnSet> drain_cursor(ScanCursor& cursor, const std::vector<ProjectedColumn>& projected,
                               const CancellationScope* scope) {
    std::vector<std::vector<NativeColumn>> chunks(projected.size());
    for (;;) {
        auto batch = cursor.next_batch();
        if (!batch) return fail(std::move(batch.error()));
        if (!*batch) break;
        if (scope != nullptr) {
            if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
        }
        // Matching is by position, not by column id. The double bound lets a batch hold fewer
        // columns than `projected`, as the column-less batches of a multi-run cursor do, or more,
        // whose surplus is ignored.
        for (std::size_t i = 0; i < (*batch)->size() && i < projected.size(); ++i) {
            chunks[i].push_back(std::move((**batch)[i]));
        }
    }
    ColumnSet out;
    out.reserve(projected.size());
    // Joining large columns takes time of its own, so the scope is asked again before each of
    // them.
    for (std::size_t i = 0; i < projected.size(); ++i) {
        if (scope != nullptr) {
            if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
        }
        // Without any piece there is nothing to concatenate, so the column is made directly with
        // zero rows, and the result keeps one entry per projected column.
        if (chunks[i].empty()) {
            out.emplace_back(projected[i].column_id, NativeColumn::all_null(native_kind_of(projected[i].type), 0));
            continue;
        }
        auto joined = NativeColumn::concat(chunks[i]);
        if (!joined) return fail(std::move(joined.error()));
        out.emplace_back(projected[i].column_id, std::move(*joined));
    }
    return out;
}

namespace {

// The row count is read from the first column, so a batch without columns counts as zero rows.
// This is why an in-memory batch for an empty projection needs a placeholder column.
uint64_t batch_rows(const std::optional<std::vector<NativeColumn>>& batch) {
    return batch && !batch->empty() ? batch->front().rows() : 0;
}

// The batch iterator passes over empty groups without a batch.
std::vector<uint64_t> non_empty_group_rows(const std::vector<PageSelection>& groups) {
    // The counts line up with the batches the iterator will produce: groups of 3, 0 and 2
    // positions give {3, 2}, and the second batch is then matched with 2, not with 0.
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
    // Removing an entry here has two effects later: its id no longer hides the run's row, and its
    // in-memory row is not delivered. Ids the run does not hold at this read point stay in the
    // overlay untouched.
    for (auto it = overlay.begin(); it != overlay.end();) {
        auto probe = probe_version(run, it->first, at);
        if (!probe) return fail(std::move(probe.error()));
        if (*probe) {
            // A stand-alone version with only the id, epoch, deletion flag and commit timestamp is
            // enough to compare; the row's cells are not read from the run.
            RowVersion in_run;
            in_run.row.row_id = RowId{it->first};
            in_run.row.committed_epoch = (*probe)->epoch;
            in_run.row.deleted = (*probe)->deleted;
            in_run.commit_ts = (*probe)->commit_hlc;
            const RowVersion* best = nullptr;
            keep_newest_visible(at, best, in_run);
            keep_newest_visible(at, best, it->second);
            // `best` points at one of the two compared versions, so the address tells which one
            // won. `erase` returns the following entry, hence the `continue` past the increment.
            if (best == &in_run) {
                it = overlay.erase(it);
                continue;
            }
        }
        ++it;
    }
    return {};
}

// Each page with rows, all of them selected.
std::vector<PageSelection> whole_pages(const std::vector<uint64_t>& page_rows) {
    // Row counts {2, 0, 3} give page 0 with positions 0 and 1, and page 2 with positions 0, 1 and
    // 2. The page number is the index in the run, so skipping an empty page does not renumber
    // those after it.
    std::vector<PageSelection> out;
    out.reserve(page_rows.size());
    for (std::size_t page = 0; page < page_rows.size(); ++page) {
        if (page_rows[page] == 0) continue;
        PageSelection selection{page, std::vector<std::size_t>(static_cast<std::size_t>(page_rows[page]))};
        std::iota(selection.positions.begin(), selection.positions.end(), std::size_t{0});
        out.push_back(std::move(selection));
    }
    return out;
}

}  // namespace

// `projected` is copied into `projected_` because the batch iterator takes the original by move,
// and the row counts are read from `groups` and `pending` before these are moved as well. Members
// are initialised in the order of their declaration, whatever this list says, so `batches_` has to
// stay declared after the members it is built from and after those that read its arguments.
SingleRunCursor::SingleRunCursor(std::shared_ptr<const SortedRun> run, std::vector<ProjectedColumn> projected,
                                 std::vector<PageSelection> groups, std::optional<std::vector<NativeColumn>> pending)
    : run_(std::move(run)),
      projected_(projected),
      group_rows_(non_empty_group_rows(groups)),
      pending_rows_(batch_rows(pending)),
      remaining_(std::accumulate(group_rows_.begin(), group_rows_.end(), uint64_t{0}) + pending_rows_),
      batches_(*run_, std::move(projected), std::move(groups), pending_rows_ > 0, std::move(pending)) {}

// Keeps the remaining row count in step with the iterator, which yields one batch per non-empty
// group and then the pending one. With groups of 3 and 2 rows and 4 pending rows the count goes 9,
// 6, 4, 0.
Result<std::optional<std::vector<NativeColumn>>> SingleRunCursor::next_batch() {
    auto batch = batches_.next();
    if (delivered_groups_ < group_rows_.size()) {
        remaining_ -= group_rows_[delivered_groups_++];
    } else {
        // Setting the pending count to zero makes further calls after the end subtract nothing,
        // and the minimum keeps the unsigned count from wrapping.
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

// Turns positions counted over the whole run into offsets within pages, leaving out rows that
// `keep` lacks or `drop` holds. `positions` and `row_ids` are parallel: entry i of both describes
// the same row. The result has one selection per page, with pages and offsets ascending, and no
// selection for a page without chosen rows.
std::vector<PageSelection> group_positions_by_page(const std::vector<uint64_t>& positions,
                                                   const std::vector<uint64_t>& row_ids,
                                                   const std::vector<uint64_t>& page_rows, const RowIdSet* keep,
                                                   const RowIdSet* drop) {
    std::vector<uint64_t> first;  // first position of every page
    first.reserve(page_rows.size());
    uint64_t at = 0;
    // Row counts {3, 0, 2} give first positions {0, 3, 3}: an empty page shares its start with the
    // page after it.
    for (uint64_t rows : page_rows) {
        first.push_back(at);
        at += rows;
    }
    // A keep-set's ids lie between its bounds: over ascending row ids only
    // the positions between those are asked about.
    std::size_t begin = 0;
    // Entries beyond the shorter of the two lists have no partner and are left out.
    std::size_t end = std::min(positions.size(), row_ids.size());
    // The binary searches below are valid only over ascending ids, so this is checked first; for
    // ids in another order the full range is tested one by one.
    if (keep != nullptr && std::is_sorted(row_ids.begin(), row_ids.begin() + static_cast<std::ptrdiff_t>(end))) {
        const auto bounds = row_id_set_bounds(*keep);
        // A keep-set without bounds holds no id, so no row can be chosen.
        if (!bounds) return {};
        const auto ids = row_ids.begin();
        begin = static_cast<std::size_t>(
            std::lower_bound(ids, ids + static_cast<std::ptrdiff_t>(end), bounds->first) - ids);
        // The upper bound lies past the last id equal to the set's largest, so that id is still
        // included. With ids {2, 5, 8, 9} and bounds 5 and 8 the range is indexes 1 to 3, the end
        // excluded.
        end = static_cast<std::size_t>(
            std::upper_bound(ids, ids + static_cast<std::ptrdiff_t>(end), bounds->second) - ids);
    }
    std::vector<std::pair<uint64_t, std::size_t>> located;  // page, offset within it
    located.reserve(end - std::min(begin, end));
    for (std::size_t i = begin; i < end; ++i) {
        // The bounds only narrow the range; ids between them may still be missing from the set, so
        // membership is tested for each row.
        if (keep != nullptr && !keep->contains(row_ids[i])) continue;
        if (drop != nullptr && drop->contains(row_ids[i])) continue;
        const uint64_t position = positions[i];
        // The page is the last one starting at or before the position. With starts {0, 3, 3},
        // position 3 finds the end of the list and so page 2 at offset 0, passing over the empty
        // page 1.
        auto it = std::upper_bound(first.begin(), first.end(), position);
        if (it == first.begin()) continue;
        const uint64_t page = static_cast<uint64_t>(it - first.begin()) - 1;
        // The search puts a position past the end of the run on the last page, where its offset is
        // too large. With counts {3, 0, 2}, position 5 gives offset 2 on a page of 2 rows and is
        // left out.
        if (position - first[page] >= page_rows[page]) continue;
        located.emplace_back(page, static_cast<std::size_t>(position - first[page]));
    }
    // Positions of a scan come ascending already; only others need the sort.
    if (!std::is_sorted(located.begin(), located.end())) std::sort(located.begin(), located.end());
    std::vector<PageSelection> out;
    for (const auto& [page, offset] : located) {
        // Because `located` is sorted by page, a new selection starts exactly where the page
        // changes.
        if (out.empty() || out.back().page != page) out.push_back(PageSelection{page, {}});
        out.back().positions.push_back(offset);
    }
    return out;
}

std::vector<NativeColumn> gather_columns(const std::vector<Row>& rows, const std::vector<ProjectedColumn>& projected) {
    // The rows handed to the one gather a block of pointers at a time: no
    // list of every row is made for it.
    RowColumnsGather gather(projected, rows.size());
    std::vector<const Row*> block;
    block.reserve(std::min<std::size_t>(rows.size(), kVisibleRowBlock));
    for (const Row& row : rows) {
        block.push_back(&row);
        if (block.size() < kVisibleRowBlock) continue;
        gather.append(block);
        block.clear();
    }
    // Hands over the last, partly filled block; when the rows ended on a block boundary it is
    // empty and adds nothing.
    gather.append(block);
    return std::move(gather).finish();
}

// Sizes `found_` for one block, with `kBlockRows` cell pointers for each column side by side, so
// that a column's pointers can be given to its builder as one span. It also works out which
// shortcuts the order of the projected ids allows when cells are looked up.
RowColumnsGather::RowColumnsGather(std::vector<ProjectedColumn> projected, std::size_t expected_rows,
                                   std::vector<TextCellEquals> leave_out)
    : projected_(std::move(projected)), leave_out_(std::move(leave_out)), found_(projected_.size() * kBlockRows) {
    builders_.reserve(projected_.size());
    for (const ProjectedColumn& column : projected_) builders_.emplace_back(column.type, expected_rows);
    ascending_ = std::is_sorted(projected_.begin(), projected_.end(),
                                [](const ProjectedColumn& a, const ProjectedColumn& b) {
                                    return a.column_id < b.column_id;
                                });
    // Consecutive means that each id is one above the id before it: 3, 4, 5 qualifies, while 3, 5
    // and 4, 3 do not. A single column qualifies too; an empty projection does not, since it has
    // no first or last id.
    consecutive_ =
        !projected_.empty() &&
        std::adjacent_find(projected_.begin(), projected_.end(), [](const ProjectedColumn& a, const ProjectedColumn& b) {
            return b.column_id != a.column_id + 1;
        }) == projected_.end();
    first_id_ = consecutive_ ? projected_.front().column_id : 0;
    last_id_ = consecutive_ ? projected_.back().column_id : 0;
}

// Works in two steps per block: first the pointers to the wanted cells are noted row by row, then
// each builder appends its whole column. Columns are thus filled in one go each, while every row
// is visited once. Rows matched by `leave_out_` add nothing to any column, so the columns stay
// equally long.
void RowColumnsGather::append(std::span<const Row* const> rows) {
    // Rows and their texts lie apart in memory: a row's cells are asked for
    // kCellsAhead rows before its turn and its texts kTextsAhead rows before,
    // so that the misses overlap instead of following one another.
    // The row itself, which says where its cells lie, is asked for
    // kRowsAhead rows before, so that asking for its cells does not wait.
    constexpr std::size_t kRowsAhead = 32;
    constexpr std::size_t kCellsAhead = 16;
    constexpr std::size_t kTextsAhead = 8;
    // Called with the row whose cells are due, it also asks for the row 16 places further on. At
    // row r of the main loop this means the cells of row r + 16 and the row object r + 32. Both
    // ends are checked, since the calls run past the last row.
    auto prefetch_row = [&](std::size_t r) {
        if (r + kRowsAhead - kCellsAhead < rows.size()) __builtin_prefetch(rows[r + kRowsAhead - kCellsAhead]);
        if (r < rows.size()) prefetch_cells(*rows[r]);
    };
    auto prefetch_texts = [&](std::size_t r) {
        if (r >= rows.size()) return;
        for (const auto& [id, value] : rows[r]->columns) {
            if (value.kind() == ValueKind::Bytes && !value.as_bytes().empty()) __builtin_prefetch(value.as_bytes().data());
        }
    };
    // The main loop only asks for rows ahead of itself, so the first 16 rows' cells and the first
    // 8 rows' texts are requested here.
    for (std::size_t r = 0; r < kCellsAhead; ++r) prefetch_row(r);
    for (std::size_t r = 0; r < kTextsAhead; ++r) prefetch_texts(r);
    const std::size_t width = projected_.size();
    for (std::size_t block = 0; block < rows.size(); block += kBlockRows) {
        const std::size_t block_rows = std::min(kBlockRows, rows.size() - block);
        std::size_t i = 0;  // the block's rows gathered so far
        for (std::size_t r = block; r < block + block_rows; ++r) {
            prefetch_row(r + kCellsAhead);
            prefetch_texts(r + kTextsAhead);
            const ColumnMap& cells = rows[r]->columns;
            // `i` is not advanced for a row left out, so the next row takes its slot and the
            // block's pointers stay without gaps.
            if (!leave_out_.empty() && passed_over(leave_out_, cells)) continue;
            auto cell = cells.begin();
            // A row's cells lie in ascending id order, each id once. If their number equals the
            // width and the first and last ids match a consecutive projection, no other ids fit
            // between: three cells from 3 to 5 must be 3, 4 and 5. The cells can then be taken in
            // order without comparing ids.
            if (consecutive_ && cells.size() == width && cell->first == first_id_ &&
                std::prev(cells.end())->first == last_id_) {
                for (std::size_t c = 0; c < width; ++c, ++cell) found_[c * kBlockRows + i] = &cell->second;
                ++i;
                continue;
            }
            for (std::size_t c = 0; c < width; ++c) {
                const uint16_t id = projected_[c].column_id;
                // Over ascending projected ids one forward walk through the cells serves the whole
                // row. The walk stops at the wanted id and does not step past it, so a column
                // projected twice finds the same cell again. In any other order each id is looked
                // up separately.
                if (ascending_) {
                    while (cell != cells.end() && cell->first < id) ++cell;
                } else {
                    cell = cells.find(id);
                }
                // A null pointer stands for a cell the row does not have.
                found_[c * kBlockRows + i] = cell == cells.end() || cell->first != id ? nullptr : &cell->second;
            }
            ++i;
        }
        for (std::size_t c = 0; c < width; ++c) {
            // Only the first `i` slots of the column's part are passed on; those behind them may
            // still hold pointers from an earlier block.
            builders_[c].append_all(std::span<const Value* const>(found_).subspan(c * kBlockRows, i));
        }
    }
}

// Callable only on an expiring gather, because the builders are emptied by it.
std::vector<NativeColumn> RowColumnsGather::finish() && {
    std::vector<NativeColumn> out;
    out.reserve(builders_.size());
    for (NativeColumnBuilder& builder : builders_) out.push_back(std::move(builder).finish());
    return out;
}

namespace {

// A cursor's final batch of in-memory rows. Without projected columns it is
// one all-null Int64 column, so the batch still tells how many rows it holds
// (a row count reads nothing else).
std::vector<NativeColumn> in_memory_batch(const std::vector<Row>& rows, const std::vector<ProjectedColumn>& projected) {
    if (projected.empty()) return {NativeColumn::all_null(NativeKind::Int64, rows.size())};
    return gather_columns(rows, projected);
}

}  // namespace

// None means that this cursor does not fit the table, which is not an error: the table has a TTL
// or does not have exactly one run. Otherwise the in-memory versions visible at `at` are laid over
// the run: an id in the overlay is taken from memory or, when deleted, not at all, and the other
// ids come from the run.
Result<std::optional<std::unique_ptr<SingleRunCursor>>> open_single_run_cursor(
    const TableEngine& table, const SnapshotStamp& at, std::vector<ProjectedColumn> projected,
    const std::optional<RowIdSet>& candidates) {
    using Answer = std::optional<std::unique_ptr<SingleRunCursor>>;
    if (table.counters().ttl || table.files().run_refs.size() != 1) return Answer();
    auto opened = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!opened) return fail(std::move(opened.error()));
    const std::shared_ptr<const SortedRun>& run = *opened;
    auto overlay = in_memory_visible_versions(table, at);
    if (!overlay) return fail(std::move(overlay.error()));
    // Has to come before the overlay is used to hide rows below, or an older in-memory version
    // would suppress a newer row of the run.
    if (auto kept = drop_outdated_overlay(*run, at, *overlay); !kept) return fail(std::move(kept.error()));
    if (overlay->empty() && !candidates) {
        // Every row of the run, when the read point sees them all, is every
        // row of each page: no row id or commit timestamp is read.
        auto whole = run_wholly_visible(*run, at);
        if (!whole) return fail(std::move(whole.error()));
        if (*whole) {
            auto page_rows = run->page_row_counts();
            if (!page_rows) return fail(std::move(page_rows.error()));
            return Answer(std::make_unique<SingleRunCursor>(run, std::move(projected), whole_pages(*page_rows),
                                                            std::nullopt));
        }
    }
    auto scan = scan_run(*run, at);
    if (!scan) return fail(std::move(scan.error()));
    std::optional<RowIdSet> keep = candidates;
    // Without candidates the run's rows the overlay shadows are dropped by
    // a set of the overlay's few ids, not kept by a set of all the others.
    std::optional<RowIdSet> drop;
    // Overlay ids are taken out of the run's share whether the version is live or a tombstone.
    // With candidates {4, 7, 9}, a live 7 and a deleted 9 in memory, `keep` becomes {4}: row 4 is
    // read from the run, row 7 from memory, and row 9 is not delivered.
    if (!overlay->empty()) {
        if (keep) {
            for (const auto& [id, version] : *overlay) keep->remove(id);
        } else {
            // The overlay is a map ordered by id, so the list is ascending and free of duplicates,
            // ready for the sorted constructor.
            std::vector<uint64_t> ids;
            ids.reserve(overlay->size());
            for (const auto& [id, version] : *overlay) ids.push_back(id);
            drop = RowIdSet::sorted(std::move(ids));
        }
    }
    std::vector<Row> memory_rows;
    for (auto& [id, version] : *overlay) {
        // Tests `candidates` and not `keep`, from which the overlay's ids were just removed.
        // Tombstones have done their work by hiding the run's row and yield no row themselves.
        if (version.row.deleted || (candidates && !candidates->contains(id))) continue;
        memory_rows.push_back(std::move(version.row));
    }
    std::vector<PageSelection> groups;
    if (!scan->positions.empty()) {
        auto page_rows = run->page_row_counts();
        if (!page_rows) return fail(std::move(page_rows.error()));
        groups = group_positions_by_page(scan->positions, scan->row_ids, *page_rows, keep ? &*keep : nullptr,
                                         drop ? &*drop : nullptr);
    }
    std::optional<std::vector<NativeColumn>> pending;
    // Built while `projected` is still intact; the next statement moves it into the cursor.
    if (!memory_rows.empty()) pending = in_memory_batch(memory_rows, projected);
    return Answer(std::make_unique<SingleRunCursor>(run, std::move(projected),
                                                    std::move(groups), std::move(pending)));
}

namespace {

// The trace stage that marks the build of a multi-run cursor.
constexpr uint8_t kTraceStageMultiRunBuild = 5;

}  // namespace

// The heap holds at most one item per source, the row id of its next undelivered entry together
// with the source's index. Sources without entries are left out and so never come up.
MultiRunCursor::MultiRunCursor(std::vector<MultiRunSource> sources, std::vector<ProjectedColumn> projected,
                               std::optional<std::vector<NativeColumn>> pending)
    : sources_(std::move(sources)), projected_(std::move(projected)), pending_(std::move(pending)) {
    pending_rows_ = pending_ && !pending_->empty() ? pending_->front().rows() : 0;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        undelivered_run_rows_ += sources_[i].entries.size();
        if (!sources_[i].entries.empty()) heap_.emplace(sources_[i].entries.front().row_id, i);
    }
}

std::vector<TypeId> MultiRunCursor::column_types() const {
    std::vector<TypeId> out;
    out.reserve(projected_.size());
    for (const ProjectedColumn& column : projected_) out.push_back(column.type);
    return out;
}

// Decodes the projected columns of one page into the source's cache, which holds a single page.
// The cache is replaced only after every column was decoded, so a failure leaves the former page
// and its columns matching.
Result<void> MultiRunCursor::load_page(MultiRunSource& source, uint64_t page) {
    if (source.cached_page == page) return {};
    const uint64_t rows = page < source.page_rows.size() ? source.page_rows[page] : 0;
    std::vector<NativeColumn> columns;
    columns.reserve(projected_.size());
    for (const ProjectedColumn& column : projected_) {
        // A column the run does not store reads as nulls, as many as the page has rows, so the
        // same positions are valid in every cached column.
        if (!source.run->column(column.column_id)) {
            columns.push_back(NativeColumn::all_null(native_kind_of(column.type), static_cast<std::size_t>(rows)));
            continue;
        }
        auto decoded = PageCache::decode_pages(*source.run, column.type, column.column_id, page, rows);
        if (!decoded) return fail(std::move(decoded.error()));
        columns.push_back(std::move(*decoded));
    }
    source.cached_columns = std::move(columns);
    source.cached_page = page;
    return {};
}

// Delivers run rows in the order the heap gives them, up to `kMultiRunBatchRows` per batch, and
// the in-memory rows as one batch once the heap is empty. The rows of a batch are chosen first and
// decoded afterwards, so that neighbours from the same page are taken together.
Result<std::optional<std::vector<NativeColumn>>> MultiRunCursor::next_batch() {
    using Answer = std::optional<std::vector<NativeColumn>>;
    if (heap_.empty()) {
        if (pending_handed_over_ || pending_rows_ == 0) return Answer();
        pending_handed_over_ = true;
        pending_rows_ = 0;
        Answer out = pending_ ? std::move(pending_) : Answer(std::vector<NativeColumn>{});
        pending_.reset();
        return out;
    }
    struct Group {
        std::size_t source;
        uint64_t page;
        std::vector<std::size_t> positions;
    };
    std::vector<Group> groups;
    for (uint64_t taken = 0; taken < kMultiRunBatchRows && !heap_.empty();) {
        const auto [row_id, index] = heap_.top();
        heap_.pop();
        MultiRunSource& source = sources_[index];
        if (source.next_entry >= source.entries.size()) continue;
        const RunEntry& entry = source.entries[source.next_entry++];
        // Only adjacent rows share a group, because the groups are concatenated in this order and
        // rows must not change places. Rows from source 0 page 0, source 1 page 2 and again source
        // 0 page 0 make three groups; the third finds its page still cached, as each source caches
        // its own.
        if (groups.empty() || groups.back().source != index || groups.back().page != entry.page) {
            groups.push_back({index, entry.page, {}});
        }
        groups.back().positions.push_back(static_cast<std::size_t>(entry.position));
        --undelivered_run_rows_;
        // `next_entry` has already moved on, so this puts the source's following row in the heap;
        // a source that has run out is not put back.
        if (source.next_entry < source.entries.size()) heap_.emplace(source.entries[source.next_entry].row_id, index);
        ++taken;
    }
    // With no columns to decode the batch is empty of columns, yet the rows were already taken off
    // `undelivered_run_rows_`, which is what tells their number here.
    if (projected_.empty()) return Answer(std::vector<NativeColumn>{});
    std::vector<std::vector<NativeColumn>> chunks(projected_.size());
    for (const Group& group : groups) {
        MultiRunSource& source = sources_[group.source];
        if (auto loaded = load_page(source, group.page); !loaded) return fail(std::move(loaded.error()));
        for (std::size_t c = 0; c < projected_.size(); ++c) {
            // Checked for each column before the take, so a position beyond the decoded rows ends
            // in an error.
            for (std::size_t p : group.positions) {
                if (p >= source.cached_columns[c].rows()) {
                    return fail(Error::invalid_argument("batch position outside its page"));
                }
            }
            auto taken = source.cached_columns[c].take(group.positions);
            if (!taken) return fail(std::move(taken.error()));
            chunks[c].push_back(std::move(*taken));
        }
    }
    std::vector<NativeColumn> batch;
    batch.reserve(projected_.size());
    for (auto& list : chunks) {
        auto joined = NativeColumn::concat(list);
        if (!joined) return fail(std::move(joined.error()));
        batch.push_back(std::move(*joined));
    }
    return Answer(std::move(batch));
}

// Answers none for a table with a TTL or with fewer than two runs. The merge of all stores settles
// each row once, at opening, so the cursor needs no version checks while it reads: for a row in a
// run only its page and index are noted, while the other rows are read at once into memory.
Result<std::optional<std::unique_ptr<MultiRunCursor>>> open_multi_run_cursor(
    const TableEngine& table, const SnapshotStamp& at, std::vector<ProjectedColumn> projected,
    const std::optional<RowIdSet>& candidates) {
    using Answer = std::optional<std::unique_ptr<MultiRunCursor>>;
    if (table.counters().ttl || table.files().run_refs.size() < 2) return Answer();
    std::vector<MultiRunSource> sources;
    sources.reserve(table.files().run_refs.size());
    // `sources` must follow the order of `run_refs` without gaps, since the merge below addresses
    // runs by their number.
    for (const RunRef& ref : table.files().run_refs) {
        auto run = kept_table_run(table, ref.run_id);
        if (!run) return fail(std::move(run.error()));
        auto page_rows = (*run)->page_row_counts();
        if (!page_rows) return fail(std::move(page_rows.error()));
        MultiRunSource source;
        source.run = std::move(*run);
        source.page_rows = std::move(*page_rows);
        sources.push_back(std::move(source));
    }
    // Each row goes to the store holding its newest visible version.
    std::vector<Row> memory_rows;
    auto merged = merge_visible_winners(table, at, nullptr, [&](const VisibleWinner& winner) -> Result<void> {
        if (candidates && !candidates->contains(winner.row_id)) return {};
        // Winner sources from 2 upwards are the runs, so source 2 is `sources[0]` and source 3 is
        // `sources[1]`. A winner with a lower number, or without a location in a run, is delivered
        // from memory.
        if (winner.source >= 2 && winner.run_location) {
            sources[winner.source - 2].entries.push_back(
                {winner.row_id, winner.run_location->page, winner.run_location->index});
            return {};
        }
        auto row = winner.row();
        if (!row) return fail(std::move(row.error()));
        memory_rows.push_back(std::move(*row));
        return {};
    });
    if (!merged) return fail(std::move(merged.error()));
    std::optional<std::vector<NativeColumn>> pending;
    if (!memory_rows.empty()) pending = in_memory_batch(memory_rows, projected);
    uint64_t run_rows = 0;
    // Counted for the trace before `sources` is moved into the cursor.
    for (const MultiRunSource& source : sources) run_rows += source.entries.size();
    trace_mark_stage(kTraceStageMultiRunBuild);
    trace_add_scan_stats(run_rows, table.files().run_refs.size(), memtable_len(table.memory().memtable),
                         mutable_run_len(table.memory().mutable_run), memory_rows.size());
    return Answer(std::make_unique<MultiRunCursor>(std::move(sources), std::move(projected), std::move(pending)));
}

// Picks the cursor by the number of runs and passes on a none as it is. Index readiness matters
// only with conditions, because their candidate ids come from resolving them; a scan without
// conditions reads no index and passes no candidates, which is different from an empty candidate
// set that selects nothing.
Result<std::optional<std::unique_ptr<ScanCursor>>> scan_batches_direct(const TableEngine& table,
                                                                      const ConditionResolver& resolver,
                                                                      const SnapshotStamp& at,
                                                                      std::vector<ProjectedColumn> projection,
                                                                      const std::vector<QueryCondition>& conditions) {
    using Answer = std::optional<std::unique_ptr<ScanCursor>>;
    if (table.counters().ttl || (!conditions.empty() && !table.changes().indexes_ready) || table.files().run_refs.empty()) return Answer();
    std::optional<RowIdSet> candidates;
    if (!conditions.empty()) {
        auto resolved = resolve_all_conditions(table, resolver, conditions, at, nullptr);
        if (!resolved) return fail(std::move(resolved.error()));
        candidates = std::move(*resolved);
    }
    if (table.files().run_refs.size() == 1) {
        auto single = open_single_run_cursor(table, at, std::move(projection), candidates);
        if (!single) return fail(std::move(single.error()));
        if (!*single) return Answer();
        return Answer(std::move(**single));
    }
    auto multi = open_multi_run_cursor(table, at, std::move(projection), candidates);
    if (!multi) return fail(std::move(multi.error()));
    if (!*multi) return Answer();
    return Answer(std::move(**multi));
}

namespace {

// The stage a scan answered from the result cache is marked with.
constexpr uint8_t kServedFromResultCacheStage = 6;

// The columns a scan reads: its conditions' columns and its projection
// (every schema column when absent), ascending and each once.
std::vector<uint16_t> scan_read_columns(const TableEngine& table, const std::vector<QueryCondition>& conditions,
                                        const std::optional<std::vector<uint16_t>>& projection) {
    // Condition and projected columns may overlap: conditions on 2 and 5 with projection {5, 1}
    // give {1, 2, 5}. Sorting has to come first, since `unique` removes only adjacent repeats.
    std::vector<uint16_t> columns = sorted_unique_column_ids(conditions);
    if (projection) {
        columns.insert(columns.end(), projection->begin(), projection->end());
    } else {
        for (const ColumnDef& column : table.schema().columns) columns.push_back(column.id);
    }
    std::ranges::sort(columns);
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

}  // namespace

// Looks for a kept result before scanning and keeps a new one afterwards. Tables with a TTL, scans
// without conditions and tables without a result cache go straight to the scan.
Result<std::optional<ColumnSet>> open_cursor_cached(const TableEngine& table, const ConditionResolver& resolver,
                                                    const std::vector<QueryCondition>& conditions,
                                                    const std::optional<std::vector<uint16_t>>& projection,
                                                    const SnapshotStamp& at, const CancellationScope* scope) {
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    if (table.counters().ttl || conditions.empty() || !table.services().result_cache) {
        return open_cursor(table, resolver, conditions, projection, at, scope);
    }
    // The identity holds the table, its schema, the currently visible epoch and a key over
    // conditions, projection and read epoch. Once the visible epoch moves on, results kept under
    // the former one are no longer found.
    const ResultIdentity identity{table.table_id(), table.schema().schema_id, table.staging().epoch_state->visible_epoch(),
                                  result_cache_key(conditions, projection, at.epoch), 0};
    if (auto served = table.services().result_cache->find(identity)) {
        // An entry holding another kind of data counts as a miss, and the scan runs. The columns
        // are copied out, so the kept entry can serve again.
        if (const auto* columns = std::get_if<std::vector<CachedColumn>>(&served->data)) {
            trace_mark_stage_with_marker(kServedFromResultCacheStage);
            return std::optional<ColumnSet>(*columns);
        }
    }
    auto scanned = open_cursor(table, resolver, conditions, projection, at, scope);
    // Errors and a none are returned as they are and not kept.
    if (!scanned || !*scanned) return scanned;
    // A scan cancelled by now reports the cancellation and leaves nothing in the cache.
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    CachedResult entry;
    entry.condition_cols = scan_read_columns(table, conditions, projection);
    // Copies the columns, because the scan's own result is still returned to the caller.
    entry.data = std::vector<CachedColumn>(**scanned);
    table.services().result_cache->keep(identity, std::move(entry));
    return scanned;
}

}  // namespace rerazuder::core
