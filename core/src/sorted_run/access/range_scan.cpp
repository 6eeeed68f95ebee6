#include <bit>
#include <cmath>

#include "core/src/columnar/validity.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {
namespace {

std::optional<uint64_t> stat_bits(const std::optional<std::vector<uint8_t>>& bound) {
    if (!bound || bound->size() != 8) return std::nullopt;
    uint64_t v = 0;
    for (uint8_t b : *bound) v = (v << 8) | b;
    return v;
}

// Walks the column's pages with a cursor over the visible positions; a page
// that `may_match` rules out from its statistics is skipped undecoded, and
// every visible row of a page read is tested with `matches`.
template <typename Native, typename Bits, typename MayMatch, typename Matches>
Result<std::vector<uint64_t>> range_scan(const SortedRun& run, uint16_t column_id, const ReadPoint& at,
                                         const TypeId& type, Bits from_bits, MayMatch may_match, Matches matches) {
    const ColumnPageHeader* entry = run.column(column_id);
    if (!entry) return std::vector<uint64_t>{};
    const bool stats_usable = run.header().stats_envelope_offset != 0 || entry->encrypted == 0;
    auto visible = run.scan(at);
    if (!visible) return fail(std::move(visible.error()));
    std::vector<uint64_t> out;
    std::size_t cursor = 0;
    uint64_t page_start = 0;
    for (uint64_t page = 0; page < entry->pages.size(); ++page) {
        const PageStat& stat = entry->pages[page];
        const uint64_t page_end = page_start + stat.row_count;
        bool skip = false;
        if (stats_usable) {
            const auto min = stat_bits(stat.min);
            const auto max = stat_bits(stat.max);
            skip = !min || !max || !may_match(from_bits(*min), from_bits(*max));
        }
        if (!skip) {
            auto decoded = PageCache::decode_pages(run, type, column_id, page, stat.row_count);
            if (!decoded) return fail(std::move(decoded.error()));
            if (const auto* data = std::get_if<Native>(&decoded->storage())) {
                for (; cursor < visible->positions.size() && visible->positions[cursor] < page_end; ++cursor) {
                    const auto i = static_cast<std::size_t>(visible->positions[cursor] - page_start);
                    if (i < data->data.size() && validity_bit(data->validity, i) && matches(data->data[i])) {
                        out.push_back(visible->row_ids[cursor]);
                    }
                }
            }
        }
        while (cursor < visible->positions.size() && visible->positions[cursor] < page_end) ++cursor;
        page_start = page_end;
    }
    return out;
}

}  // namespace

Result<std::vector<uint64_t>> SortedRun::scan_f64_range(uint16_t column_id, double low, bool low_inclusive,
                                                        double high, bool high_inclusive, const ReadPoint& at) const {
    auto may_match = [&](double min, double max) {
        return !(low > max || min > high || (max == low && !low_inclusive) || (min == high && !high_inclusive));
    };
    auto matches = [&](double v) {
        if (std::isnan(v)) return false;
        const bool above = low_inclusive ? v >= low : v > low;
        const bool below = high_inclusive ? v <= high : v < high;
        return above && below;
    };
    return range_scan<NativeFloat64>(*this, column_id, at, TypeId(TypeKind::Float64),
                                     [](uint64_t bits) { return std::bit_cast<double>(bits); }, may_match, matches);
}

Result<std::vector<uint64_t>> SortedRun::scan_i64_range(uint16_t column_id, int64_t low, int64_t high,
                                                        const ReadPoint& at) const {
    auto may_match = [&](int64_t min, int64_t max) { return !(max < low || min > high); };
    auto matches = [&](int64_t v) { return low <= v && v <= high; };
    return range_scan<NativeInt64>(*this, column_id, at, TypeId(TypeKind::Int64),
                                   [](uint64_t bits) { return static_cast<int64_t>(bits); }, may_match, matches);
}

}  // namespace rerazuder::core
