#pragma once

// A database root's `_meta` directory as the open's lease opened it. The
// open's readers of `_meta` files name each file inside it rather than walk
// from the root to `_meta` again for every file: the lease already refused a
// `_meta` that is missing, a link or not a directory, and holds the lock
// inside this very directory, so a `_meta` swapped in by name afterwards is
// never read.

#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

inline constexpr std::string_view kMetaDirName = "_meta";

struct MetaDir {
    const DurableDir& dir;
};

// The name inside `_meta` of a durable path under it ("_meta/x" gives "x"); a
// path elsewhere does not compile.
consteval std::string_view name_in_meta(std::string_view path) {
    if (!path.starts_with(kMetaDirName) || path.size() <= kMetaDirName.size() + 1 ||
        path[kMetaDirName.size()] != '/') {
        throw "not a path directly under _meta";
    }
    return path.substr(kMetaDirName.size() + 1);
}

}  // namespace rerazuder::core
