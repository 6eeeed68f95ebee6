#include "core/src/database/reader_run_holds.h"

namespace rerazuder::core {

void ReaderRunHolds::hold(const std::vector<RunHold>& holds) {
    std::lock_guard lock(mu_);
    for (const RunHold& run : holds) ++counts_[run];
}

void ReaderRunHolds::release(const std::vector<RunHold>& holds) {
    std::lock_guard lock(mu_);
    for (const RunHold& run : holds) {
        auto it = counts_.find(run);
        if (it == counts_.end()) continue;
        if (--it->second == 0) counts_.erase(it);
    }
}

std::uint64_t ReaderRunHolds::holders_of(const RunHold& run) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(run);
    return it == counts_.end() ? 0 : it->second;
}

std::set<RunId> ReaderRunHolds::held_runs_of(std::uint64_t table_id) const {
    std::lock_guard lock(mu_);
    std::set<RunId> runs;
    for (auto it = counts_.lower_bound(RunHold{table_id, 0}); it != counts_.end() && it->first.table_id == table_id;
         ++it) {
        runs.insert(it->first.run_id);
    }
    return runs;
}

}  // namespace rerazuder::core
