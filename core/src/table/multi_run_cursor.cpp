/*
 * Merges the rows of several sorted runs by row id. Opening the cursor walks the visible winners
 * once and assigns each row to the run, or to memory, that holds its newest version, so the cursor
 * does no version check of its own. Batches then draw entries from a heap with at most one entry
 * per source, gather neighbours of one page into a group and decode pages as the groups need them.
 * The in-memory rows follow as a single batch once the heap is empty.
 */
#include "core/src/table/multi_run_cursor.h"

#include <utility>

#include "core/src/sorted_run/page_cache.h"
#include "core/src/table/single_run_cursor.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/src/trace/trace_meters.h"

namespace rerazuder::core {

namespace {

// The trace stage that marks the build of a multi-run cursor.
constexpr uint8_t kTraceStageMultiRunBuild = 5;

}  // namespace

MultiRunCursor::MultiRunCursor(std::vector<MultiRunSource> sources, std::vector<ProjectedColumn> projected,
                               std::optional<std::vector<NativeColumn>> pending)
    : sources_(std::move(sources)), projected_(std::move(projected)), pending_(std::move(pending)) {
    pending_rows_ = pending_ && !pending_->empty() ? pending_->front().rows() : 0;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        undelivered_run_rows_ += sources_[i].entries.size();
        // Only the head of each list goes in; next_batch adds the successor whenever it takes an
        // entry. That gives a true merge only because entries ascend by row id. A source without
        // entries stays out of the heap.
        if (!sources_[i].entries.empty()) heap_.emplace(sources_[i].entries.front().row_id, i);
    }
}

std::vector<TypeId> MultiRunCursor::column_types() const {
    std::vector<TypeId> out;
    out.reserve(projected_.size());
    for (const ProjectedColumn& column : projected_) out.push_back(column.type);
    return out;
}

// Leaves the page decoded in the source's one-page cache. The columns are collected aside and
// moved in together with the page number, so a failed decode leaves the previously cached page
// intact and still rightly labelled.
Result<void> MultiRunCursor::load_page(MultiRunSource& source, uint64_t page) {
    if (source.cached_page == page) return {};
    const uint64_t rows = page < source.page_rows.size() ? source.page_rows[page] : 0;
    std::vector<NativeColumn> columns;
    columns.reserve(projected_.size());
    for (const ProjectedColumn& column : projected_) {
        // A run that lacks the column yields nulls, as many as the page has rows, so the same
        // positions can be taken from it as from the decoded columns.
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

Result<std::optional<std::vector<NativeColumn>>> MultiRunCursor::next_batch() {
    using Answer = std::optional<std::vector<NativeColumn>>;
    if (heap_.empty()) {
        // An empty heap means the run entries are used up, since a source with entries left has
        // its next one in the heap. The pending rows go out once, and later calls end here.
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
        // Groups are never joined to an earlier one, because the chunks are concatenated in group
        // order and must stay in row-id order. Rows 1 and 2 from source 0, 3 from source 1 and 4
        // from source 0 again make three groups, even if 1, 2 and 4 share a page; that page is
        // still cached for the third group.
        if (groups.empty() || groups.back().source != index || groups.back().page != entry.page) {
            groups.push_back({index, entry.page, {}});
        }
        groups.back().positions.push_back(static_cast<std::size_t>(entry.position));
        --undelivered_run_rows_;
        if (source.next_entry < source.entries.size()) heap_.emplace(source.entries[source.next_entry].row_id, index);
        ++taken;
    }
    // The entries are already taken and counted off, so an empty projection advances batch by
    // batch without decoding a page, and remaining_rows shows the progress.
    if (projected_.empty()) return Answer(std::vector<NativeColumn>{});
    std::vector<std::vector<NativeColumn>> chunks(projected_.size());
    for (const Group& group : groups) {
        MultiRunSource& source = sources_[group.source];
        if (auto loaded = load_page(source, group.page); !loaded) return fail(std::move(loaded.error()));
        for (std::size_t c = 0; c < projected_.size(); ++c) {
            // Checked before take, so an entry that does not fit its page's row count ends in an
            // error.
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

Result<std::optional<std::unique_ptr<MultiRunCursor>>> open_multi_run_cursor(
    const TableEngine& table, const SnapshotStamp& at, std::vector<ProjectedColumn> projected,
    const std::optional<RowIdSet>& candidates) {
    using Answer = std::optional<std::unique_ptr<MultiRunCursor>>;
    if (table.counters().ttl || table.files().run_refs.size() < 2) return Answer();
    std::vector<MultiRunSource> sources;
    sources.reserve(table.files().run_refs.size());
    // One source per run, in run_refs order and kept even if it gets no entries, because the
    // winner callback below finds a run by its index.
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
        // Winner source 2 is sources[0], 3 is sources[1], and so on; a lower number, or a winner
        // without a run location, is read out as a row for the pending batch. Entries are appended
        // as the winners arrive, so their ascending order rests on the merge's order.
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
    for (const MultiRunSource& source : sources) run_rows += source.entries.size();
    trace_mark_stage(kTraceStageMultiRunBuild);
    trace_add_scan_stats(run_rows, table.files().run_refs.size(), memtable_len(table.memory().memtable),
                         mutable_run_len(table.memory().mutable_run), memory_rows.size());
    return Answer(std::make_unique<MultiRunCursor>(std::move(sources), std::move(projected), std::move(pending)));
}

}  // namespace rerazuder::core
