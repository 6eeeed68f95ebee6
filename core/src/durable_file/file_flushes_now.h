#pragma once

// A step inside a deferral of files (deferred_flushes.h) that must publish
// one file whose presence means more than its name: while a FileFlushesNow
// lives on a thread, the files the deferral would take are flushed at once
// instead (their directories' entries are still put off), so that the file
// is never named before its content is whole. A creation's CATALOG, which
// names the tables laid out before it, is one.

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

class FileFlushesNow {
public:
    FileFlushesNow();
    ~FileFlushesNow();
    FileFlushesNow(const FileFlushesNow&) = delete;
    FileFlushesNow& operator=(const FileFlushesNow&) = delete;

    // Every flush this thread's deferrals collected so far, made now: what
    // the file names is durable before it.
    [[nodiscard]] DurableResult<void> flush_collected();

private:
    bool outer_;
};

}  // namespace rerazuder::core
