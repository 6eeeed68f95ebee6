#pragma once

// Where a database root is, in the one spelling every opener agrees on, and
// where its sibling lock file lives. Resolved before anything on disk is
// touched, so the root need not exist yet.

#include <string>
#include <string_view>
#include <vector>

#include "platform/include/expected.h"
#include "platform/include/files.h"

namespace rerazuder::core {

struct CanonicalRoot {
    // Absolute, with links resolved as far as the path exists.
    std::string root_path;
    // The canonical parent of an existing root, or the canonical nearest
    // existing ancestor of one that does not exist yet.
    std::string lock_directory;
};

// The names of a path in order; empty and "." components say nothing.
std::vector<std::string> path_components(std::string_view path);

// The system's canonical form of an existing path (links resolved).
tl::expected<std::string, platform::IoError> canonical_path(const std::string& path);

// The root at `canonical`, a path already in the system's canonical form;
// "/" fails with InvalidInput "database root must have a parent directory".
tl::expected<CanonicalRoot, platform::IoError> canonical_root_of(std::string canonical);

// An existing root resolves to its canonical path; "/" fails with
// InvalidInput "database root must have a parent directory". A root that
// cannot be resolved is taken not to exist yet: made absolute against the
// current directory, it is the canonical nearest ancestor that exists with
// the missing names appended in order; when no such ancestor is reachable
// (a ".." among the missing names) it fails with NotFound "no existing
// ancestor for database root {root_path}". A path that is all there but
// cannot be resolved (an empty one, one behind a closed directory) keeps the
// system's error.
tl::expected<CanonicalRoot, platform::IoError> resolve_canonical_root(const std::string& root_path);

}  // namespace rerazuder::core
