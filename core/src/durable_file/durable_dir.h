#pragma once

// An opened directory that roots durable relative paths. Every file under a
// database root is reached through one of these: the walk goes from its
// descriptor one directory at a time, so a path is never re-resolved by name.

#include <string>

#include "platform/include/expected.h"
#include "platform/include/files.h"

namespace rerazuder::core {

template <class T>
using DurableResult = tl::expected<T, platform::IoError>;

struct DurableDir {
    // Absolute path; for a root from open_durable_root the system's canonical
    // form.
    std::string path;
    // Open for the whole life of the value; every operation walks from it.
    platform::fs::UniqueFd handle;
    // When false, file-content flushes and the directory flush after a
    // publication are skipped (creations and removals still flush).
    bool sync = true;

    // A second DurableDir on the same directory with its own descriptor.
    DurableResult<DurableDir> duplicate() const;
    // Device and inode of the directory: the identity of a database root.
    DurableResult<platform::fs::FileIdentity> identity() const;
};

}  // namespace rerazuder::core
