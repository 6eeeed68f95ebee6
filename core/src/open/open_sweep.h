#pragma once

// The open's sweep for what interrupted publications left behind, started
// as soon as the root is locked: its walk of the tree (a listing of every
// directory, most of it waiting on the system) only reads, so it runs beside
// the reads of the catalog, the log and the tables' files that come before
// anything is written. What it found is removed only at finish(), where the
// open removed it before, so a refused open still leaves the root as it
// found it.

#include <atomic>
#include <future>
#include <optional>
#include <memory>

#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/swept_dirs.h"
#include "core/src/error.h"

namespace rerazuder::core {

class OpenSweep {
public:
    // Starts the walk of `root`'s tree on a thread of its own.
    explicit OpenSweep(std::shared_ptr<const DurableDir> root);
    // Stops the walk unless finish() took it, and waits for it: nothing
    // outlives the open that started it.
    ~OpenSweep();
    OpenSweep(const OpenSweep&) = delete;
    OpenSweep& operator=(const OpenSweep&) = delete;

    // Waits for the walk to end; called before anything else in the tree
    // is removed, so the walk never lists a directory something changes.
    void wait();
    // The walk's refusal, if any; else the temporaries it found removed.
    Result<void> finish();
    // The directories the walk opened and hands on (the tables' `_idx`,
    // `_rcache`, `_runs`, `_txn`, and `tables`), as it listed them: valid
    // after finish() until this is destroyed.
    SweptDirs& swept() { return *swept_; }

private:
    std::shared_ptr<const DurableDir> root_;
    std::unique_ptr<SweptDirs> swept_;
    std::unique_ptr<SurveyedTemporaries> found_;
    std::atomic<bool> stop_{false};
    // Last: the walk it runs refers to the members above.
    std::future<DurableResult<void>> walk_;
    std::optional<DurableResult<void>> walked_;
};

}  // namespace rerazuder::core
