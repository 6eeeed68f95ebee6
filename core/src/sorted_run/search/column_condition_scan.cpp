#include "core/src/sorted_run/search/column_condition_scan.h"

#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>

#include "core/src/columnar/native_column.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/sorted_run/access/range_page_walk.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/run_format.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

// Row ids are then min_row_id + position, without reading the row-id column
// (which rows the read point sees is not asked here).
bool dense(const RunHeader& header) {
    return header.row_count != 0 && (header.flags & kRunFlagUniqueRowIds) != 0 &&
           header.max_row_id >= header.min_row_id && header.max_row_id - header.min_row_id + 1 == header.row_count;
}

// The stretch [from, to) of a page's rows that can match: the whole page,
// or on an ascending page of integers the rows between two binary searches,
// all of which match (`exact`).
struct PageStretch {
    std::size_t from = 0;
    std::size_t to = 0;
    bool exact = false;
};

template <class Bounds>
Result<PageStretch> page_stretch(const SortedRun& run, uint16_t column_id, uint64_t page, const Bounds& bounds,
                                 const typename Bounds::Native& values) {
    PageStretch stretch{0, values.data.size(), false};
    if constexpr (std::is_same_v<Bounds, I64RangeBounds>) {
        auto ascending = run.page_ascending(column_id, page);
        if (!ascending) return fail(std::move(ascending.error()));
        if (*ascending) {
            const auto& data = values.data;
            stretch.from = static_cast<std::size_t>(std::lower_bound(data.begin(), data.end(), bounds.low) - data.begin());
            stretch.to = std::max(stretch.from, static_cast<std::size_t>(
                                                    std::upper_bound(data.begin(), data.end(), bounds.high) - data.begin()));
            stretch.exact = true;
        }
    }
    return stretch;
}

template <class Bounds>
bool row_matches(const PageStretch& stretch, const Bounds& bounds, const typename Bounds::Native& values,
                 std::size_t i) {
    return stretch.exact || (validity_bit(values.validity, i) && bounds.matches(values.data[i]));
}

// The page's row ids, or none for a dense run (whose ids are min_row_id +
// position). Null `ids` with a page read means the ids are not integers.
struct PageIds {
    std::shared_ptr<const NativeColumn> page;
    const NativeArray<int64_t>* ids = nullptr;
};

Result<PageIds> page_ids(const SortedRun& run, uint64_t page, uint64_t rows) {
    auto read = PageCache::shared_page(run, TypeId(TypeKind::Int64), kRowIdColumn, page, rows);
    if (!read) return fail(std::move(read.error()));
    PageIds out{std::move(*read), nullptr};
    if (const auto* column = std::get_if<NativeInt64>(&out.page->storage())) out.ids = &column->data;
    return out;
}

// The row ids of a page's positions: counted from the page's first row in a
// dense run, else the ids the run lists (none past their end).
struct PageRowIds {
    bool dense = false;
    uint64_t first = 0;
    PageIds listed;

    // False when the listed ids are not integers.
    bool readable() const { return dense || listed.ids != nullptr; }
    std::optional<uint64_t> at(std::size_t i) const {
        if (dense) return first + i;
        if (i < listed.ids->size()) return static_cast<uint64_t>((*listed.ids)[i]);
        return std::nullopt;
    }
};

// A page spanning rows [start, end) of the run.
Result<PageRowIds> page_row_ids(const SortedRun& run, bool is_dense, uint64_t page, uint64_t start, uint64_t end) {
    PageRowIds out{is_dense, run.header().min_row_id + start, {}};
    if (is_dense) return out;
    auto read = page_ids(run, page, end - start);
    if (!read) return fail(std::move(read.error()));
    out.listed = std::move(*read);
    return out;
}

// Walks every page of the column that the statistics do not rule out and
// appends the row id of every valid row whose value matches the bounds.
template <class Bounds>
Result<std::vector<uint64_t>> range_candidates(const SortedRun& run, uint16_t column_id, const TypeId& type,
                                               const Bounds& bounds) {
    const ColumnPageHeader* entry = run.column(column_id);
    if (entry == nullptr) return std::vector<uint64_t>{};
    const bool is_dense = dense(run.header());
    std::vector<uint64_t> out;
    auto walked = walk_range_pages(
        run, *entry, column_id, type, bounds,
        [&](uint64_t page, uint64_t start, uint64_t end, const typename Bounds::Native* values, bool) -> Result<void> {
            if (values == nullptr) return {};
            auto stretch = page_stretch(run, column_id, page, bounds, *values);
            if (!stretch) return fail(std::move(stretch.error()));
            if (stretch->from == stretch->to) return {};
            auto ids = page_row_ids(run, is_dense, page, start, end);
            if (!ids) return fail(std::move(ids.error()));
            if (!ids->readable()) return {};
            for (std::size_t i = stretch->from; i < stretch->to; ++i) {
                if (!row_matches(*stretch, bounds, *values, i)) continue;
                if (const auto row_id = ids->at(i)) out.push_back(*row_id);
            }
            return {};
        });
    if (!walked) return fail(std::move(walked.error()));
    // Ids of a run mostly come ascending (row-id order): a check in one pass
    // spares the sort.
    if (!std::is_sorted(out.begin(), out.end())) return sort_dedup_u64(std::move(out));
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

Result<std::vector<uint64_t>> scan_column_f64(const SortedRun& run, uint16_t column_id, double low, bool low_inclusive,
                                              double high, bool high_inclusive) {
    return range_candidates(run, column_id, TypeId(TypeKind::Float64),
                            F64RangeBounds{low, low_inclusive, high, high_inclusive});
}

Result<std::vector<uint64_t>> scan_column_i64(const SortedRun& run, uint16_t column_id, int64_t low, int64_t high) {
    return range_candidates(run, column_id, run.column_type(column_id), I64RangeBounds{low, high});
}

Result<std::optional<RunSelection>> select_unique_run_i64_range(const SortedRun& run, uint16_t column_id, int64_t low,
                                                                int64_t high, const SnapshotStamp& at) {
    using Answer = std::optional<RunSelection>;
    const RunHeader& header = run.header();
    // As select_unique_run_rows: only a run of single live versions written
    // at or before the read point is read by position.
    const RunSight sight = run_sight(run, at);
    if (sight == RunSight::Versions) return Answer();
    RunSelection out;
    const ColumnPageHeader* entry = run.column(column_id);
    if (sight == RunSight::None || header.row_count == 0 || entry == nullptr) return Answer(std::move(out));
    const I64RangeBounds bounds{low, high};
    const bool is_dense = dense(header);
    // A row without a commit timestamp, or read without one, is visible.
    // Nor is one compared once the run is known to hold none past the read
    // point.
    const bool check_hlc = at.has_ts() && run.column(kCommitHlcColumn) != nullptr &&
                           !run.known_to_reach_newest_commit(at.ts);
    auto walked = walk_range_pages(
        run, *entry, column_id, run.column_type(column_id), bounds,
        [&](uint64_t page, uint64_t start, uint64_t end, const NativeInt64* values, bool covered) -> Result<void> {
            // A page wholly inside the range is not decoded: every row of it
            // matches.
            PageStretch stretch{0, static_cast<std::size_t>(end - start), true};
            if (!covered) {
                if (values == nullptr) return {};
                auto found = page_stretch(run, column_id, page, bounds, *values);
                if (!found) return fail(std::move(found.error()));
                stretch = *found;
            }
            if (stretch.from == stretch.to) return {};
            auto ids = page_row_ids(run, is_dense, page, start, end);
            if (!ids) return fail(std::move(ids.error()));
            if (!ids->readable()) return fail(Error::invalid_argument("sys row_id not int64"));
            // The page as the memo keeps it: a page every row of which holds
            // a timestamp is read without its bitmap. A page of one commit
            // timestamp is judged whole, unread: every row shown, or none.
            const KeptPage* hlcs = nullptr;
            if (check_hlc) {
                if (const auto single = run.page_single_commit_ts(page)) {
                    if (*single > at.ts) return {};
                } else {
                    auto hlc_page = run.kept_page_alone(kCommitHlcColumn, page);
                    if (!hlc_page) return fail(std::move(hlc_page.error()));
                    hlcs = *hlc_page;
                }
            }
            PageSelection selection{page, {}};
            selection.positions.reserve(stretch.to - stretch.from);
            // Room for the page's matches at once, still growing by doubling
            // over many pages.
            if (const std::size_t need = out.row_ids.size() + (stretch.to - stretch.from);
                need > out.row_ids.capacity()) {
                out.row_ids.reserve(std::max(need, 2 * out.row_ids.capacity()));
            }
            for (std::size_t i = stretch.from; i < stretch.to; ++i) {
                if (!stretch.exact && !row_matches(stretch, bounds, *values, i)) continue;
                if (hlcs != nullptr) {
                    const auto hlc = hlc_at(*hlcs, i);
                    if (hlc && *hlc > at.ts) continue;
                }
                const auto row_id = ids->at(i);
                if (!row_id) continue;
                out.row_ids.push_back(*row_id);
                selection.positions.push_back(i);
            }
            if (!selection.positions.empty()) out.pages.push_back(std::move(selection));
            return {};
        },
        CoveredPages::Unread);
    if (!walked) return fail(std::move(walked.error()));
    return Answer(std::move(out));
}

Result<std::vector<uint64_t>> scan_nulls(const SortedRun& run, uint16_t column_id, bool is_null, const SnapshotStamp& at) {
    const ColumnPageHeader* entry = run.column(column_id);
    if (entry == nullptr) {
        if (!is_null) return std::vector<uint64_t>{};
        // The run predates the column: every live row reads it as null.
        auto visible = scan_run(run, at);
        if (!visible) return fail(std::move(visible.error()));
        return std::move(visible->row_ids);
    }
    const TypeId& type = run.column_type(column_id);
    auto visible = scan_run(run, at);
    if (!visible) return fail(std::move(visible.error()));
    const auto& positions = visible->positions;

    std::vector<uint64_t> out;
    std::size_t cursor = 0;
    uint64_t page_start = 0;
    for (uint64_t page = 0; page < entry->pages.size(); ++page) {
        const PageStat& stat = entry->pages[page];
        const uint64_t page_end = page_start + stat.row_count;
        // A Float64 page's statistics count NaN values with its nulls, so
        // there only a null-free page can be ruled out unread.
        const bool may_hold =
            is_null ? stat.null_count != 0 : stat.null_count != stat.row_count || type.kind() == TypeKind::Float64;
        if (may_hold && cursor < positions.size() && positions[cursor] < page_end) {
            auto decoded = PageCache::decode_pages(run, type, column_id, page, stat.row_count);
            if (!decoded) return fail(std::move(decoded.error()));
            const NativeArray<uint8_t>& validity = decoded->validity();
            for (; cursor < positions.size() && positions[cursor] < page_end; ++cursor) {
                const bool valid = validity_bit(validity, static_cast<std::size_t>(positions[cursor] - page_start));
                if (valid != is_null) out.push_back(visible->row_ids[cursor]);
            }
        }
        while (cursor < positions.size() && positions[cursor] < page_end) ++cursor;
        page_start = page_end;
    }
    return out;
}

Result<std::optional<std::vector<uint64_t>>> scan_condition(const SortedRun& run, const QueryCondition& condition,
                                                            const SnapshotStamp& at) {
    using Q = QueryCondition;
    using Answer = Result<std::optional<std::vector<uint64_t>>>;
    auto some = [](Result<std::vector<uint64_t>> ids) -> Answer {
        if (!ids) return fail(std::move(ids.error()));
        return std::optional<std::vector<uint64_t>>(std::move(*ids));
    };
    return std::visit(
        platform::Overloaded{
            [&](const Q::Range& c) { return some(scan_column_i64(run, c.column_id, c.lo, c.hi)); },
            [&](const Q::RangeF64& c) {
                return some(scan_column_f64(run, c.column_id, c.lo, c.lo_inclusive, c.hi, c.hi_inclusive));
            },
            [&](const Q::IsNull& c) { return some(scan_nulls(run, c.column_id, true, at)); },
            [&](const Q::IsNotNull& c) { return some(scan_nulls(run, c.column_id, false, at)); },
            [](const auto&) -> Answer { return std::nullopt; },
        },
        condition.condition);
}

}  // namespace rerazuder::core
