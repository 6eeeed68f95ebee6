/*
 * Reads a page statistic as a raw 64-bit word and decides whether a column's statistics count at
 * all, which walk_range_pages asks before skipping pages.
 */
#include "core/src/sorted_run/access/range_page_walk.h"

#include "platform/src/binary_codec.h"

namespace rerazuder::core {

std::optional<uint64_t> range_stat_bits(const std::optional<std::vector<uint8_t>>& bound) {
    if (!bound || bound->size() != 8) return std::nullopt;
    return platform::load_be<uint64_t>(*bound);
}

bool range_stats_usable(const SortedRun& run, const ColumnPageHeader& entry) {
    return entry.encrypted == 0 || run.header().stats_envelope_offset != 0;
}

}  // namespace rerazuder::core
