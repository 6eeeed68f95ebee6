#pragma once

// What the open's sweep for publication temporaries hands on of the
// directories it opened itself: the handle, and the names the directory held
// once the sweep was done, for the step that would otherwise open and list
// the same directory again a moment later.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// A directory as the sweep left it. The handle was listed through, so a
// listing through it finds nothing; calls relative to it work as before.
struct SweptDir {
    DurableDir dir;
    // In listing order; what the sweep removed is not among them.
    std::vector<platform::fs::DirectoryEntry> entries;

    // Every name, sorted by bytes.
    std::vector<std::string> names() const;
};

// The names of `entries`, a listing of `dir` the sweep took through its
// handle, as list_own_durable_dir (reading.h) gives them for a listing
// through that handle: sorted, a link or non-regular entry refused.
DurableResult<std::vector<std::string>> regular_names(const DurableDir& dir,
                                                      std::vector<platform::fs::DirectoryEntry> entries);

// The swept directories whose own name is one of those asked for, by their
// path beneath the root ("tables/7/_idx"): the paths share the root's long
// prefix, which a key would copy, hash and compare again at every step.
// Filled from the sweep's threads; each is taken at most once, and those
// nobody takes are closed with this.
class SweptDirs {
public:
    // `root_path`: the path of the root the sweep starts at, as its
    // directories' paths begin.
    SweptDirs(std::string_view root_path, std::vector<std::string> kept_names);
    SweptDirs(const SweptDirs&) = delete;
    SweptDirs& operator=(const SweptDirs&) = delete;

    // Whether a directory named `name` is to be handed on.
    bool wanted(std::string_view name) const;
    void keep(SweptDir swept);
    // The directory `name` in `parent` (a directory beneath the root), when
    // the sweep handed it on and nobody took it.
    std::optional<SweptDir> take(const DurableDir& parent, std::string_view name);

private:
    // A path's part beneath the root; the whole path for one elsewhere.
    std::string_view beneath_root(std::string_view path) const;

    const std::string root_prefix_;
    const std::vector<std::string> kept_names_;
    std::mutex mutex_;
    std::unordered_map<std::string, SweptDir> dirs_;
};

}  // namespace rerazuder::core
