#pragma once

// The sorted runs that open cursors still read, current or pinned, counted
// per (table id, run id). Storage reclamation leaves a held run in place: a
// cursor opened before a compaction retired the run keeps reading it after
// the table moved on. One per database core; its mutex is a leaf.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/src/sorted_run/run_format.h"

namespace rerazuder::core {

struct RunHold {
    std::uint64_t table_id = 0;
    RunId run_id = 0;

    friend auto operator<=>(const RunHold&, const RunHold&) = default;
};

class ReaderRunHolds {
public:
    // Counts each hold once more.
    void hold(const std::vector<RunHold>& holds);
    // Counts each hold once less; a pair whose count reaches 0 is forgotten.
    void release(const std::vector<RunHold>& holds);
    // How many open cursors hold the run.
    std::uint64_t holders_of(const RunHold& run) const;
    // The runs of `table_id` that some open cursor holds.
    std::set<RunId> held_runs_of(std::uint64_t table_id) const;

private:
    mutable std::mutex mu_;
    std::map<RunHold, std::uint64_t> counts_;
};

}  // namespace rerazuder::core
