#pragma once

// Durable relative paths: the only form in which a file under a root is named.
// "/" and "\" both separate; runs of separators and a trailing one are
// ignored; "." after the first component is dropped. A leading separator, a
// drive prefix ("C:"), a leading ".", any "..", and a NUL byte make the whole
// path invalid, so a valid path cannot leave its root.

#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// The plain names of `rel`, in order. Errors (kind InvalidInput):
// "invalid durable relative path {rel}", "durable relative path must not be empty".
DurableResult<std::vector<std::string>> parse_durable_relative_path(std::string_view rel);

struct DurableParentSplit {
    std::string parent;  // the names but the last, joined by "/"; empty for one name
    std::string name;    // the last name
};
DurableResult<DurableParentSplit> split_durable_parent(std::string_view rel);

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
