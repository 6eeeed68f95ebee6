#pragma once

// A table's runs kept open between reads, shared by every copy of the table
// state: a read finds the run with its decoded memo instead of opening the
// file and decoding its pages again. A run is kept for the schema it was
// opened with, so a schema change opens it afresh. Runs a state no longer
// names drop out when a read of that state has to open a run, or when the
// runs are replaced (the reset).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/src/manifest/manifest.h"
#include "core/src/schema/schema.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

class OpenedRuns {
public:
    // The kept run, or none when it is not kept or was opened for another
    // schema.
    std::shared_ptr<const SortedRun> find(RunId run_id, const RunSchema& schema) const;
    // The same against the table's schema itself, as a run schema made from
    // it would compare: a point read asks this on every read, so nothing is
    // built for the question.
    std::shared_ptr<const SortedRun> find(RunId run_id, const Schema& schema) const;

    // Keeps a freshly opened run and drops the runs `live` does not name. A
    // run kept meanwhile by another reader stands and is the answer, so that
    // every reader shares one memo.
    std::shared_ptr<const SortedRun> keep(RunId run_id, std::shared_ptr<const SortedRun> run,
                                          const std::vector<RunRef>& live);

    // Keeps a run another set already opened, sharing its memo; not counted
    // as opened.
    void adopt(RunId run_id, std::shared_ptr<const SortedRun> run);

    void retain_only(const std::vector<RunRef>& live);

    // How many runs were opened from their files for this set.
    uint64_t opened_count() const;

private:
    void drop_unlisted(const std::vector<RunRef>& live);

    mutable std::mutex mutex_;
    std::map<RunId, std::shared_ptr<const SortedRun>> runs_;
    uint64_t opened_ = 0;
};

}  // namespace rerazuder::core
