#pragma once

// Removal that never follows a link and is durable when it returns: the
// directory that held a removed object is flushed. Removing what does not
// exist succeeds.

#include <span>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// One regular file. A link or a directory is refused and left in place. The
// directory is flushed whatever the root's sync flag says.
DurableResult<void> remove_durable_file(const DurableDir& root, std::string_view rel);

// Regular files named directly in `dir` (each a plain name), as
// remove_durable_file does, with one flush of `dir` after the last.
DurableResult<void> remove_durable_files_in(const DurableDir& dir, std::span<const std::string> names);

// A directory and everything below it. The named directory itself must be a
// real directory (a link is refused); a link found inside is removed as a
// link, its target untouched.
DurableResult<void> remove_durable_tree(const DurableDir& root, std::string_view rel);

// Everything below the directory at `path`, keeping the directory; links
// inside are removed as links. Each emptied directory is flushed.
DurableResult<void> delete_tree_contents(const std::string& path);

// The tree at an absolute path (a link there is removed as a link; a plain
// file is refused with the system's not-a-directory error), then a flush of the
// directory that held it, also when nothing was there.
DurableResult<void> remove_durably(const std::string& path);

}  // namespace rerazuder::core
