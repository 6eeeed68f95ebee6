#include "core/src/database/reader_run_holds.h"

namespace rerazuder::core {

// A pair whose count reaches 0 stays listed at 0, forgotten by every
// question asked, until a pair not listed is next held: a cursor holds and
// lets go of the same few runs over and over, and then makes and frees no
// entry each time. Entries at 0 are dropped whenever a new one is made, so
// they never outnumber what was listed then.

void ReaderRunHolds::hold(const std::vector<RunHold>& holds) {
    std::lock_guard lock(mu_);
    for (const RunHold& run : holds) {
        auto it = counts_.find(run);
        if (it != counts_.end()) {
            ++it->second;
            continue;
        }
        std::erase_if(counts_, [](const auto& entry) { return entry.second == 0; });
        counts_.emplace(run, 1);
    }
}

void ReaderRunHolds::release(const std::vector<RunHold>& holds) {
    std::lock_guard lock(mu_);
    for (const RunHold& run : holds) {
        auto it = counts_.find(run);
        if (it != counts_.end() && it->second != 0) --it->second;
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
        if (it->second != 0) runs.insert(it->first.run_id);
    }
    return runs;
}

}  // namespace rerazuder::core
