#pragma once

// Removal relative to an open directory, shared by the removal operations and
// the spill-area cleanup. Nothing here follows a link: a link is removed as a
// link and its target is never opened.

#include <string>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// Removes every entry of the open directory `dir_fd` (depth first), then
// flushes it.
DurableResult<void> delete_contents_at(int dir_fd);

// Removes the directory `name` of `parent_fd` with everything below it. A
// missing name is success; a link or non-directory there is refused. The
// parent is not flushed.
DurableResult<void> remove_tree_at(int parent_fd, const std::string& name,
                                   const std::string& full_path);

}  // namespace rerazuder::core
