#pragma once

// The open's sweep for what interrupted publications left behind, made as
// soon as the root is locked: its walk of the tree only reads, and runs on
// the opening thread, since for a usual tree (a few directories) starting
// and joining a thread of its own costs more than the listings it would
// overlap. What it found is removed only at finish(), where the open removed
// it before, so a refused open still leaves the root as it found it.

#include <memory>

#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/swept_dirs.h"
#include "core/src/error.h"

namespace rerazuder::core {

class OpenSweep {
public:
    // Walks `root`'s tree.
    explicit OpenSweep(std::shared_ptr<const DurableDir> root);
    OpenSweep(const OpenSweep&) = delete;
    OpenSweep& operator=(const OpenSweep&) = delete;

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
    DurableResult<void> walked_;
};

}  // namespace rerazuder::core
