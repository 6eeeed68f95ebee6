#pragma once

// The choice between the versions of one row id, offered in position order,
// made with the memtable's visibility rule so that every reader of runs and
// memtables sees the same version: an invisible version is dropped, and of
// equally new visible versions the one offered last wins.

#include <cstdint>
#include <optional>

#include "core/src/memtable/read_point.h"
#include "core/src/memtable/row_version.h"
#include "core/src/memtable/visibility.h"

namespace rerazuder::core {

// A version as the rule sees it: no cells, which it never reads.
inline RowVersion version_of(uint64_t row_id, uint64_t epoch, const std::optional<types::HlcTimestamp>& hlc,
                             bool deleted = false) {
    RowVersion v;
    v.row.row_id = RowId{row_id};
    v.row.committed_epoch = epoch;
    v.row.deleted = deleted;
    v.commit_ts = hlc;
    return v;
}

struct ChosenVersion {
    RowVersion version;
    uint64_t position = 0;
};

class VersionChoice {
public:
    void offer(const SnapshotStamp& at, RowVersion candidate, uint64_t position) {
        const RowVersion* best = chosen_ ? &chosen_->version : nullptr;
        keep_newest_visible(at, best, candidate);
        if (best == &candidate) chosen_ = ChosenVersion{std::move(candidate), position};
    }
    const std::optional<ChosenVersion>& chosen() const { return chosen_; }
    void reset() { chosen_.reset(); }

private:
    std::optional<ChosenVersion> chosen_;
};

}  // namespace rerazuder::core
