#include "core/src/memtable/visibility.h"

namespace rerazuder::core {

bool is_visible(const SnapshotStamp& at, const RowVersion& version) {
    if (at.has_ts() && version.commit_ts) return *version.commit_ts <= at.ts;
    return version.epoch() <= at.epoch;
}

namespace {

// `a` is strictly newer than `b`: by commit timestamp when both carry one,
// otherwise by epoch.
bool is_strictly_newer(const RowVersion& a, const RowVersion& b) {
    if (a.commit_ts && b.commit_ts) return *a.commit_ts > *b.commit_ts;
    return a.epoch() > b.epoch();
}

}  // namespace

void keep_newest_visible(const SnapshotStamp& at, const RowVersion*& best, const RowVersion& candidate) {
    if (!is_visible(at, candidate)) return;
    if (best != nullptr && is_strictly_newer(*best, candidate)) return;
    best = &candidate;
}

}  // namespace rerazuder::core
