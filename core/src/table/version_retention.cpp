/*
 * Chooses the surviving versions in two passes over the epoch-sorted input: the one version still
 * needed at the floor, then everything newer, which leaves the result in epoch order.
 */
#include "core/src/table/version_retention.h"

#include <limits>

#include "core/src/memtable/visibility.h"

namespace rerazuder::core {

std::vector<RowVersion> retain_versions(std::span<const RowVersion> versions, std::optional<uint64_t> floor) {
    const uint64_t at_floor = floor.value_or(std::numeric_limits<uint64_t>::max());
    // The floor is judged by epoch: commit timestamps follow epoch order.
    const SnapshotStamp floor_point{types::HlcTimestamp{}, at_floor};
    const RowVersion* seen_at_floor = nullptr;
    std::vector<RowVersion> kept;
    for (const RowVersion& version : versions) {
        if (version.epoch() <= at_floor) keep_newest_visible(floor_point, seen_at_floor, version);
    }
    // With floor 5 and epochs 3, 5 and 8, versions 5 and 8 stay; were 5 a deletion marker, only 8
    // would.
    if (seen_at_floor != nullptr && !seen_at_floor->row.deleted) kept.push_back(*seen_at_floor);
    for (const RowVersion& version : versions) {
        if (version.epoch() > at_floor) kept.push_back(version);
    }
    return kept;
}

}  // namespace rerazuder::core
