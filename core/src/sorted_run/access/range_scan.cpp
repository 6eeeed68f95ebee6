/*
 * Collects the row ids whose visible version holds a Float64 or Int64 value inside the given
 * bounds. scan_run first settles which positions are visible, then walk_range_pages goes through
 * the column's pages while one cursor moves through the positions in step. This relies on the
 * positions ascending, and the ids come out in position order. The two public scans differ only in
 * the type and bounds they hand to the shared template.
 */
#include "core/src/sorted_run/access/run_scan.h"

#include "core/src/columnar/native_column.h"
#include "core/src/sorted_run/access/range_page_walk.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

std::optional<uint64_t> range_stat_bits(const std::optional<std::vector<uint8_t>>& bound) {
    if (!bound || bound->size() != 8) return std::nullopt;
    return platform::load_be<uint64_t>(*bound);
}

bool range_stats_usable(const SortedRun& run, const ColumnPageHeader& entry) {
    return entry.encrypted == 0 || run.header().stats_envelope_offset != 0;
}

namespace {

// Walks the column's pages with a cursor over the visible positions; every
// visible row of a page read is tested against the bounds.
template <class Bounds>
Result<std::vector<uint64_t>> range_scan(const SortedRun& run, uint16_t column_id, const SnapshotStamp& at,
                                         const TypeId& type, const Bounds& bounds) {
    const ColumnPageHeader* entry = run.column(column_id);
    if (!entry) return std::vector<uint64_t>{};
    auto visible = scan_run(run, at);
    if (!visible) return fail(std::move(visible.error()));
    const auto& positions = visible->positions;
    std::vector<uint64_t> out;
    // Shared by all page visits and never moved back, so each visible position is looked at once.
    std::size_t cursor = 0;
    auto walked = walk_range_pages(
        run, *entry, column_id, type, bounds,
        [&](uint64_t, uint64_t page_start, uint64_t page_end, const typename Bounds::Native* data, bool) -> Result<void> {
            // A page without values adds nothing, but the cursor must still pass its positions:
            // left behind, they would be below the next page's start and the subtraction for the
            // index would wrap around.
            if (data != nullptr) {
                for (; cursor < positions.size() && positions[cursor] < page_end; ++cursor) {
                    // Positions count from the start of the run: in a page of rows [100, 200),
                    // position 130 is index 30.
                    const auto i = static_cast<std::size_t>(positions[cursor] - page_start);
                    // The size test comes first so that neither array is read past the page, and a
                    // null row is dropped before its slot is compared.
                    if (i < data->data.size() && validity_bit(data->validity, i) && bounds.matches(data->data[i])) {
                        out.push_back(visible->row_ids[cursor]);
                    }
                }
            }
            while (cursor < positions.size() && positions[cursor] < page_end) ++cursor;
            return {};
        });
    if (!walked) return fail(std::move(walked.error()));
    return out;
}

}  // namespace

Result<std::vector<uint64_t>> scan_f64_range(const SortedRun& run, uint16_t column_id, double low, bool low_inclusive,
                                             double high, bool high_inclusive, const SnapshotStamp& at) {
    return range_scan(run, column_id, at, TypeId(TypeKind::Float64),
                      F64RangeBounds{low, low_inclusive, high, high_inclusive});
}

Result<std::vector<uint64_t>> scan_i64_range(const SortedRun& run, uint16_t column_id, int64_t low, int64_t high,
                                             const SnapshotStamp& at) {
    return range_scan(run, column_id, at, TypeId(TypeKind::Int64), I64RangeBounds{low, high});
}

}  // namespace rerazuder::core
