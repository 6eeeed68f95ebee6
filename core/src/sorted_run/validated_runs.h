#pragma once

// Runs whose digests were verified in this process, so that opening one
// again can skip reading it in full. A run is known by its table, its run id
// and the identity of the file on disk: a replaced file or a run id reused by
// another table is verified afresh.

#include <cstdint>
#include <mutex>
#include <set>
#include <tuple>

#include "core/src/sorted_run/run_format.h"
#include "platform/include/files.h"

namespace rerazuder::core {

struct ValidatedRunKey {
    uint64_t table_id = 0;
    RunId run_id = 0;
    platform::fs::FileIdentity file;

    friend bool operator<(const ValidatedRunKey& a, const ValidatedRunKey& b) {
        return std::tie(a.table_id, a.run_id, a.file) < std::tie(b.table_id, b.run_id, b.file);
    }
};

class ValidatedRuns {
public:
    bool contains(const ValidatedRunKey& key) const {
        std::lock_guard lock(mutex_);
        return keys_.count(key) != 0;
    }
    void insert(const ValidatedRunKey& key) {
        std::lock_guard lock(mutex_);
        keys_.insert(key);
    }

private:
    mutable std::mutex mutex_;
    std::set<ValidatedRunKey> keys_;
};

}  // namespace rerazuder::core
