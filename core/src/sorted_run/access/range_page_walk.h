#pragma once

// The page walk shared by the range scans over one Float64 or Int64 column:
// pages whose min/max statistics rule the range out are skipped undecoded.

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// A statistic is usable only as exactly 8 big-endian bytes.
std::optional<uint64_t> range_stat_bits(const std::optional<std::vector<uint8_t>>& bound);

// Statistics of an encrypted column are trusted only when the run keeps
// them in a protected envelope.
bool range_stats_usable(const SortedRun& run, const ColumnPageHeader& entry);

// Comparisons with NaN are false, so a NaN bound prunes nothing and a NaN
// statistic rules nothing out; NaN values never match.
struct F64RangeBounds {
    using Native = NativeFloat64;
    double low;
    bool low_inclusive;
    double high;
    bool high_inclusive;

    static double from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }
    bool may_match(double min, double max) const {
        return !(low > max || min > high || (max == low && !low_inclusive) || (min == high && !high_inclusive));
    }
    // A page of doubles may hold NaN, which its extremes do not show.
    bool covers(double, double) const { return false; }
    bool matches(double v) const {
        if (std::isnan(v)) return false;
        const bool above = low_inclusive ? v >= low : v > low;
        const bool below = high_inclusive ? v <= high : v < high;
        return above && below;
    }
};

// Both bounds inclusive.
struct I64RangeBounds {
    using Native = NativeInt64;
    int64_t low;
    int64_t high;

    static int64_t from_bits(uint64_t bits) { return static_cast<int64_t>(bits); }
    bool may_match(int64_t min, int64_t max) const { return !(max < low || min > high); }
    // Every value between the extremes matches.
    bool covers(int64_t min, int64_t max) const { return low <= min && max <= high; }
    bool matches(int64_t v) const { return low <= v && v <= high; }
};

// Whether a page the statistics show wholly inside the bounds (no null, its
// extremes matching, see Bounds::covers) is still decoded for the visit, or
// visited unread: each of its rows then matches, whatever order they hold.
enum class CoveredPages : uint8_t { Decoded, Unread };

// Calls `visit(page, page_start, page_end, values, covered)` for every page
// of `entry` in order, rows [page_start, page_end). `covered` says the
// statistics show every row of the page matching. `values` is null when the
// statistics rule the page out, when it does not decode to
// `Bounds::Native`, or when it is covered and `covered_pages` is Unread;
// otherwise the caller tests its rows with `bounds.matches`. A decode error
// or an error from `visit` ends the walk.
template <class Bounds, class Visit>
Result<void> walk_range_pages(const SortedRun& run, const ColumnPageHeader& entry, uint16_t column_id,
                              const TypeId& type, const Bounds& bounds, Visit visit,
                              CoveredPages covered_pages = CoveredPages::Decoded) {
    using Native = typename Bounds::Native;
    const bool usable = range_stats_usable(run, entry);
    uint64_t page_start = 0;
    for (uint64_t page = 0; page < entry.pages.size(); ++page) {
        const PageStat& stat = entry.pages[page];
        const uint64_t page_end = page_start + stat.row_count;
        bool skip = false;
        bool covered = false;
        if (usable) {
            const auto min = range_stat_bits(stat.min);
            const auto max = range_stat_bits(stat.max);
            skip = !min || !max || !bounds.may_match(Bounds::from_bits(*min), Bounds::from_bits(*max));
            covered = !skip && stat.null_count == 0 && stat.row_count != 0 &&
                      bounds.covers(Bounds::from_bits(*min), Bounds::from_bits(*max));
        }
        const Native* values = nullptr;
        // The cache's own page, read in place rather than copied per scan.
        std::shared_ptr<const NativeColumn> decoded;
        if (!skip && !(covered && covered_pages == CoveredPages::Unread)) {
            auto read = PageCache::shared_page(run, type, column_id, page, stat.row_count);
            if (!read) return fail(std::move(read.error()));
            decoded = std::move(*read);
            values = std::get_if<Native>(&decoded->storage());
        }
        auto visited = visit(page, page_start, page_end, values, covered);
        if (!visited) return fail(std::move(visited.error()));
        page_start = page_end;
    }
    return {};
}

}  // namespace rerazuder::core
