/*
 * Reads column values out of a table by the cheapest route its present layout allows. Look-ups by
 * row id go to a single run when that alone holds the answer, and otherwise through whole rows.
 * project_visible_columns tries its routes from narrowest to most general: the single run, one run
 * followed by memory, a merge of all stores, and finally rows built one block at a time. In the
 * middle routes an empty optional means the route does not fit and the next is tried, while an
 * error ends the read. run_column_statistics decodes no column values and answers from page
 * statistics.
 */
#include "core/src/table/column_reads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

#include "core/src/execution/clock.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/range_page_walk.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

// The ratio of a run's rows to requested ids below which one pass over the
// run is cheaper than a look-up per id.
constexpr uint64_t kPointReadRatio = 24;

// Results follow the order of the requested ids, repeats included. An id with no visible version,
// or whose visible version is a deletion, gets no entry, so the result can be shorter than the
// request.
Result<RowValues> read_by_point_reads(const SortedRun& run, std::span<const uint64_t> row_ids, uint16_t column_id,
                                      const SnapshotStamp& at) {
    RowValues out;
    out.reserve(row_ids.size());
    for (uint64_t id : row_ids) {
        auto probe = probe_value(run, id, at, column_id);
        if (!probe) return fail(std::move(probe.error()));
        if (!*probe || (*probe)->version.deleted) continue;
        // A visible row without a stored value still gets an entry, holding Null, which keeps it
        // distinct from a row that is absent.
        out.emplace_back(id, (*probe)->value ? std::move(*(*probe)->value) : Value::null());
    }
    return out;
}

// Gives the same kind of answer as read_by_point_reads, but resolves visibility for the whole run
// once and then decodes the column once, however many ids are asked for.
Result<RowValues> read_by_run_scan(const SortedRun& run, std::span<const uint64_t> row_ids, uint16_t column_id,
                                   const SnapshotStamp& at) {
    auto scan = scan_run(run, at);
    if (!scan) return fail(std::move(scan.error()));
    std::vector<std::pair<uint64_t, uint64_t>> found;  // row id, position
    found.reserve(row_ids.size());
    for (uint64_t id : row_ids) {
        // The binary search needs the scan's row ids in ascending order. The row_ids and positions
        // lists run in parallel, so the index found in one is used in the other.
        auto it = std::lower_bound(scan->row_ids.begin(), scan->row_ids.end(), id);
        if (it == scan->row_ids.end() || *it != id) continue;
        found.emplace_back(id, scan->positions[static_cast<std::size_t>(it - scan->row_ids.begin())]);
    }
    RowValues out;
    // When none of the ids is visible, the column is not decoded at all.
    if (found.empty()) return out;
    auto column = PageCache::read_column_cached(run, column_id);
    if (!column) return fail(std::move(column.error()));
    out.reserve(found.size());
    for (const auto& [id, position] : found) {
        auto value = column->get(static_cast<std::size_t>(position));
        out.emplace_back(id, value ? std::move(*value) : Value::null());
    }
    return out;
}

// The route for tables spread over several stores or needing expiry judged: fetch_rows settles
// which version counts, and the wanted cell is moved out of each row. A column that neither the
// row nor the schema has yields no entry.
Result<RowValues> read_through_rows(const TableEngine& table, const std::vector<uint64_t>& row_ids, uint16_t column_id,
                                    const SnapshotStamp& at, int64_t now) {
    auto rows = fetch_rows(table, row_ids, at, now);
    if (!rows) return fail(std::move(rows.error()));
    // A row written before its schema gained the column holds no cell for
    // it: it reads as Null, as from a run that lacks the column.
    const bool in_schema = table.schema().find_column(column_id) != nullptr;
    RowValues out;
    out.reserve(rows->size());
    for (Row& row : *rows) {
        auto cell = row.columns.find(column_id);
        if (cell != row.columns.end()) {
            out.emplace_back(row.row_id.value, std::move(cell->second));
        } else if (in_schema) {
            out.emplace_back(row.row_id.value, Value::null());
        }
    }
    return out;
}

}  // namespace

Result<RowValues> read_column_for_row_ids(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                          uint16_t column_id, const SnapshotStamp& at, int64_t now) {
    // Only the row route uses the expiry time; a table read from its single run has no expiry to
    // judge.
    if (!reads_from_single_run(table)) {
        return read_through_rows(table, row_ids, column_id, at, now);
    }
    // The table's kept run: the pages a look-up decodes stay decoded for the
    // next one, so a few ids cost a few look-ups, not a page decode each.
    auto run = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    // For a run of 2,400 rows, 99 ids give 2,376 and take point reads, while 100 ids give 2,400
    // and take the scan.
    if (kPointReadRatio * static_cast<uint64_t>(row_ids.size()) < (*run)->header().row_count) {
        return read_by_point_reads(**run, row_ids, column_id, at);
    }
    return read_by_run_scan(**run, row_ids, column_id, at);
}

// Each chunk goes through read_column_for_row_ids separately, so the choice between point reads
// and a scan depends on the chunk's size, not on the whole request. If the walk fails, the values
// gathered so far are discarded.
Result<RowValues> read_column_for_row_ids_budgeted(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                                   uint16_t column_id, const SnapshotStamp& at, int64_t now,
                                                   const AiQueryBudget* budget) {
    if (budget == nullptr) return read_column_for_row_ids(table, row_ids, column_id, at, now);
    RowValues out;
    auto walked = for_each_budgeted_chunk(row_ids, *budget, [&](const std::vector<uint64_t>& chunk) -> Result<void> {
        auto values = read_column_for_row_ids(table, chunk, column_id, at, now);
        if (!values) return fail(std::move(values.error()));
        std::move(values->begin(), values->end(), std::back_inserter(out));
        return {};
    });
    if (!walked) return fail(std::move(walked.error()));
    return out;
}

namespace {
// A list that is given but empty stays empty and selects no columns; only an absent list means the
// whole schema. Unknown and repeated ids pass through for the callers to deal with.
std::vector<uint16_t> requested_ids(const TableEngine& table, const std::optional<std::vector<uint16_t>>& ids) {
    if (ids) return *ids;
    std::vector<uint16_t> out;
    out.reserve(table.schema().columns.size());
    for (const ColumnDef& column : table.schema().columns) out.push_back(column.id);
    return out;
}

// Columns come out in the order of ids. An id the schema lacks is skipped, so the position of a
// column in the result need not be its position in the request.
Result<ColumnSet> project_single_run(const TableEngine& table, const SnapshotStamp& at,
                                     const std::vector<uint16_t>& ids, const CancellationScope* scope) {
    // The kept run, whose memo holds what every scan of it asks (the newest
    // commit among its rows, say) after the first.
    auto kept = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!kept) return fail(std::move(kept.error()));
    const SortedRun* run = kept->get();
    auto scan = scan_run(*run, at);
    if (!scan) return fail(std::move(scan.error()));
    const std::vector<uint64_t>* positions = &scan->positions;
    // When as many rows are visible as the run stores, every stored row is visible, and the
    // decoded columns can be handed on whole without picking out positions.
    const bool all_rows = positions->size() == run->header().row_count;
    std::vector<std::size_t> take;
    if (!all_rows) take.assign(positions->begin(), positions->end());
    ColumnSet out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
        const ColumnDef* def = table.schema().find_column(ids[i]);
        if (def == nullptr) continue;
        // The run can predate the column. The null column is given one entry per visible row, so
        // that all columns of the result have equal length.
        if (!run->column(ids[i])) {
            out.emplace_back(ids[i], NativeColumn::all_null(native_kind_of(def->ty), positions->size()));
            continue;
        }
        auto column = PageCache::read_column_cached(*run, ids[i]);
        if (!column) return fail(std::move(column.error()));
        if (all_rows) {
            out.emplace_back(ids[i], std::move(*column));
            continue;
        }
        auto visible = column->take(take);
        if (!visible) return fail(std::move(visible.error()));
        out.emplace_back(ids[i], std::move(*visible));
    }
    return out;
}

// The smallest minimum and largest maximum of the pages whose statistics are
// usable; NaN bounds are passed over.
template <class T>
std::optional<T> usable_bound(const std::optional<std::vector<uint8_t>>& bytes) {
    auto bits = range_stat_bits(bytes);
    if (!bits) return std::nullopt;
    // The cast needs a type exactly as wide as the stored bits; both types used here, int64_t and
    // double, have 64.
    const T v = std::bit_cast<T>(*bits);
    if constexpr (std::is_floating_point_v<T>) {
        // Kept as a first bound, a NaN would stay for good, since no later value compares below or
        // above it.
        if (std::isnan(v)) return std::nullopt;
    }
    return v;
}

// The overloads let page_extremes stay one template while each type still gets its matching kind
// of Value.
Value value_of(int64_t v) { return Value::int64(v); }
Value value_of(double v) { return Value::float64(v); }

// The smallest minimum and largest maximum over the pages whose statistics
// are usable (NaN bounds passed over), and the sum of their null counts.
template <class T>
std::optional<SingleRunColumnStats> page_extremes(const SortedRun& run, const ColumnPageHeader& entry) {
    if (!range_stats_usable(run, entry)) return std::nullopt;
    SingleRunColumnStats stats;
    std::optional<T> low, high;
    for (const PageStat& page : entry.pages) {
        // Null counts are summed for every page, also for one that contributes no bound.
        stats.null_count += page.null_count;
        // The two bounds are judged apart, so a page may supply just one. Pages spanning 3 to 9
        // and 1 to 4 give 1 and 9.
        if (auto v = usable_bound<T>(page.min); v && (!low || *v < *low)) low = v;
        if (auto v = usable_bound<T>(page.max); v && (!high || *v > *high)) high = v;
    }
    // With no bound from any page the column is reported as having no statistics, and the null
    // count just summed is dropped with it.
    if (!low && !high) return std::nullopt;
    if (low) stats.min = value_of(*low);
    if (high) stats.max = value_of(*high);
    return stats;
}

// The projected columns of every visible row across the stores, in row-id
// order, with a run's rows taken from its decoded pages by position (only
// the projected columns decoded, no row built) and the in-memory rows'
// cells where they lie. None when a page has no native form to take rows
// from; the caller then reads whole rows.
class MergedColumns {
public:
    // The projection and leave_out are borrowed and must outlive this object. pages_ takes its
    // size from runs_ after the move, which works because runs_ is declared, and so initialised,
    // before it.
    MergedColumns(const std::vector<ProjectedColumn>& projected, std::vector<std::shared_ptr<const SortedRun>> runs,
                  std::span<const TextCellEquals> leave_out)
        : projected_(projected),
          leave_out_(leave_out),
          runs_(std::move(runs)),
          pages_(runs_.size()),
          chunks_(projected.size()) {}

    // Winners must arrive in row-id order, because chunks are joined in the order they are made.
    // False means the row cannot be taken this way; the gathered columns are then incomplete and
    // must not be used.
    Result<bool> add(const VisibleWinner& winner) {
        // Sources 0 and 1 are the in-memory stores and run r is source r + 2, so source 3 is
        // runs_[1]. The runs passed in must be in the order the merge numbers them.
        if (winner.source < 2) {
            const Row* row = winner.resident_row();
            if (row == nullptr) return false;
            // Each side is flushed before the other starts, so at most one of group_ and memory_
            // holds rows, and the chunks keep the order of the winners.
            if (group_) flush_group();
            memory_.push_back(row);
            return true;
        }
        const std::size_t run = winner.source - 2;
        if (run >= runs_.size() || !winner.run_location) return false;
        if (!memory_.empty()) flush_memory();
        const uint64_t page = winner.run_location->page;
        // The open group has to be flushed before load, which may replace the very page its
        // positions refer to.
        if (group_ && (group_->run != run || group_->page != page)) flush_group();
        if (!group_) {
            auto loaded = load(run, page);
            if (!loaded || !*loaded) return loaded;
            group_ = Group{run, page, {}};
        }
        group_->positions.push_back(static_cast<std::size_t>(winner.run_location->index));
        return true;
    }

    // Consumes the object: the last open stretch is flushed first, since nothing else would close
    // it, and then each column's chunks are joined.
    Result<std::vector<NativeColumn>> finish() && {
        if (group_) flush_group();
        if (!memory_.empty()) flush_memory();
        // The flushes return nothing, so a failure in one is kept in error_ and reported here,
        // before chunks of uneven number could be joined.
        if (error_) return fail(std::move(*error_));
        std::vector<NativeColumn> out;
        out.reserve(projected_.size());
        for (std::size_t c = 0; c < projected_.size(); ++c) {
            // No visible row was added, so the column is empty but still has the kind its type
            // calls for.
            if (chunks_[c].empty()) {
                out.push_back(NativeColumn::all_null(native_kind_of(projected_[c].type), 0));
                continue;
            }
            // Rows all from one stretch (every row in memory, say) are one
            // chunk already: it is the column, with nothing copied.
            if (chunks_[c].size() == 1) {
                out.push_back(std::move(chunks_[c].front()));
                continue;
            }
            auto joined = NativeColumn::concat(chunks_[c]);
            if (!joined) return fail(std::move(joined.error()));
            out.push_back(std::move(*joined));
        }
        return out;
    }

private:
    // Consecutive winners from one page of one run, gathered so that their values are taken from
    // each column in a single call.
    struct Group {
        std::size_t run;
        uint64_t page;
        std::vector<std::size_t> positions;
    };
    // One decoded page is kept per run. Winners that alternate between two runs close a group each
    // time, yet do not decode the same pages again.
    struct Page {
        std::optional<uint64_t> page;
        std::vector<NativeColumn> columns;
    };

    // True means the page is ready in pages_, false that a column could not be decoded in native
    // form, and an error that the page does not exist in the run.
    Result<bool> load(std::size_t run, uint64_t page) {
        Page& cached = pages_[run];
        if (cached.page == page) return true;
        const SortedRun& from = *runs_[run];
        const ColumnPageHeader* ids = from.column(kRowIdColumn);
        if (ids == nullptr || page >= ids->pages.size()) return fail(Error::invalid_argument("page seq out of range"));
        // The row-id column supplies the page's row count, which also sizes the null column
        // standing in for one the run lacks.
        const uint64_t rows = ids->pages[page].row_count;
        // The page number is cleared before the columns are and set again only after all have been
        // decoded, so a load that stops halfway is not mistaken for a ready page.
        cached.page.reset();
        cached.columns.clear();
        for (const ProjectedColumn& column : projected_) {
            if (!from.column(column.column_id)) {
                cached.columns.push_back(NativeColumn::all_null(native_kind_of(column.type), static_cast<std::size_t>(rows)));
                continue;
            }
            auto decoded = PageCache::decode_pages(from, column.type, column.column_id, page, rows);
            // A failed decode answers false, not an error, which sends the caller on to the route
            // that reads whole rows.
            if (!decoded) return false;
            cached.columns.push_back(std::move(*decoded));
        }
        cached.page = page;
        return true;
    }

    // Needs an open group whose page is still the one cached for its run. Every projected column
    // gets one chunk, keeping the columns equal in length unless an error stops the loop.
    void flush_group() {
        const Page& cached = pages_[group_->run];
        for (std::size_t c = 0; c < projected_.size() && !error_; ++c) {
            auto taken = cached.columns[c].take(group_->positions);
            if (!taken) {
                error_ = std::move(taken.error());
                break;
            }
            chunks_[c].push_back(std::move(*taken));
        }
        group_.reset();
    }

    // memory_ holds pointers to rows owned elsewhere, so those rows must stay in place until this
    // has copied their cells into columns.
    void flush_memory() {
        RowColumnsGather gather(projected_, memory_.size(), {leave_out_.begin(), leave_out_.end()});
        gather.append(memory_);
        std::vector<NativeColumn> columns = std::move(gather).finish();
        for (std::size_t c = 0; c < projected_.size(); ++c) chunks_[c].push_back(std::move(columns[c]));
        memory_.clear();
    }

    const std::vector<ProjectedColumn>& projected_;
    std::span<const TextCellEquals> leave_out_;
    std::vector<std::shared_ptr<const SortedRun>> runs_;
    std::vector<Page> pages_;
    std::vector<std::vector<NativeColumn>> chunks_;
    std::optional<Group> group_;
    std::vector<const Row*> memory_;
    std::optional<Error> error_;
};

// project_visible_columns over several stores through MergedColumns; none
// where it cannot take every row so (expiry to judge, a page without a
// native form, an in-memory row not resident).
Result<std::optional<std::vector<NativeColumn>>> merged_visible_columns(const TableEngine& table,
                                                                        const SnapshotStamp& at,
                                                                        const std::vector<ProjectedColumn>& projected,
                                                                        std::span<const TextCellEquals> leave_out) {
    using Answer = std::optional<std::vector<NativeColumn>>;
    // This route has no time to judge expiry against, so a table with a TTL rule is left to the
    // row-based scan.
    if (table.counters().ttl) return Answer();
    auto runs = kept_table_runs(table);
    if (!runs) return fail(std::move(runs.error()));
    MergedColumns merged(projected, std::move(*runs), leave_out);
    bool taken = true;
    auto scanned = merge_visible_winners(table, at, nullptr, [&](const VisibleWinner& winner) -> Result<void> {
        // After the first row that cannot be taken, the remaining winners are passed over.
        // Returning an error here instead would turn a fallback into a failed read.
        if (!taken) return {};
        auto added = merged.add(winner);
        if (!added) return fail(std::move(added.error()));
        taken = *added;
        return {};
    });
    if (!scanned) return fail(std::move(scanned.error()));
    if (!taken) return Answer();
    auto columns = std::move(merged).finish();
    if (!columns) return fail(std::move(columns.error()));
    return Answer(std::move(*columns));
}

// project_visible_columns of a table whose in-memory rows all come after
// its one run's rows (rows written since the last flush, none of them
// touching a flushed row): the run's rows as the single-run read takes them,
// then the in-memory rows' cells, which is row-id order. None where that
// does not hold; the caller then merges the stores.
Result<std::optional<ColumnSet>> project_run_then_memory(const TableEngine& table, const SnapshotStamp& at,
                                                         const std::vector<uint16_t>& ids,
                                                         const std::vector<ProjectedColumn>& projected,
                                                         const CancellationScope* scope,
                                                         std::span<const TextCellEquals> leave_out) {
    using Answer = std::optional<ColumnSet>;
    if (table.counters().ttl || table.files().run_refs.size() != 1) return Answer();
    auto run = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    auto overlay = in_memory_newest_versions(table, at, scope);
    if (!overlay) return fail(std::move(overlay.error()));
    // The overlay's first entry has its smallest row id. With a largest flushed id of 100, memory
    // starting at 101 qualifies; an entry at 100 or below, a deletion included, could change or
    // precede a flushed row.
    if (!overlay->empty() && overlay->front().row_id <= (*run)->header().max_row_id) return Answer();
    auto from_run = project_single_run(table, at, ids, scope);
    if (!from_run) return fail(std::move(from_run.error()));
    std::vector<const Row*> live;
    live.reserve(overlay->size());
    for (const InMemoryVersion& entry : *overlay) {
        // A row both written and deleted since the flush has its newest version here as a deletion
        // and contributes nothing.
        if (!entry.version->row.deleted) live.push_back(&entry.version->row);
    }
    RowColumnsGather gather(projected, live.size(), {leave_out.begin(), leave_out.end()});
    gather.append(live);
    std::vector<NativeColumn> from_memory = std::move(gather).finish();
    ColumnSet out;
    out.reserve(projected.size());
    for (std::size_t c = 0; c < projected.size(); ++c) {
        // The run's columns come in request order and projected in schema order, so they are
        // paired by id rather than by index.
        const auto taken = std::find_if(from_run->begin(), from_run->end(),
                                        [&](const auto& column) { return column.first == projected[c].column_id; });
        if (taken == from_run->end()) return Answer();
        // Without live in-memory rows the run's column is already the answer and is moved out, not
        // joined.
        if (from_memory[c].rows() == 0) {
            out.emplace_back(projected[c].column_id, std::move(taken->second));
            continue;
        }
        // The run's part goes first, which is what keeps the joined column in row-id order.
        const NativeColumn parts[] = {std::move(taken->second), std::move(from_memory[c])};
        auto joined = NativeColumn::concat(parts);
        if (!joined) return fail(std::move(joined.error()));
        out.emplace_back(projected[c].column_id, std::move(*joined));
    }
    return Answer(std::move(out));
}

}  // namespace

// leave_out is handed only to the RowColumnsGather steps; values taken from a run's decoded pages
// do not pass through it.
Result<ColumnSet> project_visible_columns(const TableEngine& table, const SnapshotStamp& at,
                                          const std::optional<std::vector<uint16_t>>& column_ids,
                                          const CancellationScope* scope,
                                          std::span<const TextCellEquals> leave_out) {
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    const std::vector<uint16_t> ids = requested_ids(table, column_ids);
    if (reads_from_single_run(table)) return project_single_run(table, at, ids, scope);
    // The columns asked for, in schema order.
    std::vector<ProjectedColumn> projected;
    // Walking the schema and testing against the request drops unknown ids and collapses repeated
    // ones, so each column appears once.
    for (const ColumnDef& def : table.schema().columns) {
        if (std::find(ids.begin(), ids.end(), def.id) != ids.end()) projected.push_back({def.id, def.ty});
    }
    if (auto appended = project_run_then_memory(table, at, ids, projected, scope, leave_out); !appended) {
        return fail(std::move(appended.error()));
    } else if (*appended) {
        return std::move(**appended);
    }
    if (auto merged = merged_visible_columns(table, at, projected, leave_out); !merged) {
        return fail(std::move(merged.error()));
    } else if (*merged) {
        ColumnSet out;
        out.reserve(projected.size());
        for (std::size_t c = 0; c < projected.size(); ++c) out.emplace_back(projected[c].column_id, std::move((**merged)[c]));
        return out;
    }
    // Built from the rows where they lie, a block at a time as the scan
    // hands them over: in-memory rows are not copied and no list of every
    // row is kept. The live-row count is a hint for the columns' room.
    RowColumnsGather gather(projected,
                            static_cast<std::size_t>(std::min<uint64_t>(table.counters().row_count, uint64_t{1} << 24)),
                            {leave_out.begin(), leave_out.end()});
    // The clock is read once for the whole scan, so all rows are judged for expiry at the same
    // instant.
    auto scanned = scan_visible_row_blocks(table, at, unix_nanos_now(), nullptr,
                                           [&](std::span<const Row* const> rows) -> Result<void> {
                                               gather.append(rows);
                                               return {};
                                           });
    if (!scanned) return fail(std::move(scanned.error()));
    if (scope != nullptr) {
        // The scan is not given the scope, so a cancellation during it is noticed here, before the
        // columns are finished.
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    std::vector<NativeColumn> columns = std::move(gather).finish();
    ColumnSet out;
    out.reserve(projected.size());
    for (std::size_t c = 0; c < projected.size(); ++c) out.emplace_back(projected[c].column_id, std::move(columns[c]));
    return out;
}

// An empty optional says the statistics cannot speak for the table at all; an id missing from the
// map says that only about its column.
Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> run_column_statistics(
    const TableEngine& table, std::span<const uint16_t> column_ids) {
    using Answer = std::optional<std::map<uint16_t, SingleRunColumnStats>>;
    if (!reads_from_single_run(table)) return Answer();
    auto run = open_table_run(table, table.files().run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    // A run with superseded versions or tombstones has statistics over rows
    // that readers no longer see.
    if (run->header().row_count != table.counters().row_count) return Answer();
    std::map<uint16_t, SingleRunColumnStats> out;
    for (uint16_t id : column_ids) {
        const ColumnDef* def = table.schema().find_column(id);
        if (def == nullptr) continue;
        const ColumnPageHeader* entry = run->column(id);
        if (entry == nullptr) {
            // With no stored values there are no extremes, and every live row counts as null: a
            // table of 500 rows reports 500.
            out.insert_or_assign(id, SingleRunColumnStats{std::nullopt, std::nullopt, table.counters().row_count});
            continue;
        }
        std::optional<SingleRunColumnStats> stats;
        // The three integer-like types share the int64_t reading of the bounds. Other types leave
        // stats empty, which a caller must take as unknown, not as free of nulls.
        switch (def->ty.kind()) {
            case TypeKind::Int64:
            case TypeKind::TimestampNanos:
            case TypeKind::Date32: stats = page_extremes<int64_t>(*run, *entry); break;
            case TypeKind::Float64: stats = page_extremes<double>(*run, *entry); break;
            default: break;
        }
        if (stats) out.insert_or_assign(id, std::move(*stats));
    }
    return Answer(std::move(out));
}

}  // namespace rerazuder::core
