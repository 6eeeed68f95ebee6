#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// A durable relative path walked down to its parent directory. Every
// directory on the way was opened as itself (links refused) and stays open
// here; operations on the target go through `parent_fd` and `name`, never
// through `full_path`, so nothing swapped in by name afterwards is followed.
struct ResolvedPath {
    std::string full_path;
    std::vector<platform::fs::UniqueFd> ancestors;
    // The last of `ancestors`, or the root's handle when there is none; valid
    // while this value and the root live.
    int parent_fd = -1;
    // The full path of the parent directory.
    std::string parent_path;
    std::string name;
};

// Errors: the parse errors; an ancestor that is missing (NotFound), a link or
// not a directory (the refusals of path_checks.h, wrapped).
DurableResult<ResolvedPath> resolve_durable_path(const DurableDir& root, std::string_view rel);

}  // namespace rerazuder::core
