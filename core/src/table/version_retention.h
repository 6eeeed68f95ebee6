#pragma once

// Which versions of one row a compaction keeps so that every reader at or
// above the retention floor sees what it saw before: every version above the
// floor, and of the versions at or below it only the one a reader at the
// floor sees, unless that one is a deletion marker (nothing older survives
// for it to hide). Without a floor only the newest version survives, and a
// row whose newest version is a deletion marker disappears.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/memtable/row_version.h"

namespace rerazuder::core {

// `versions`: one row's versions sorted by epoch, in stored order among
// equal epochs (the later of two equally new versions wins). The result
// keeps that order.
std::vector<RowVersion> retain_versions(std::span<const RowVersion> versions, std::optional<uint64_t> floor);

}  // namespace rerazuder::core
