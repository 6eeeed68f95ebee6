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
#include "platform/src/fs/read_dir.h"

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

// The swept directories whose own name is one of those asked for, by full
// path. Filled from the sweep's threads; each is taken at most once, and
// those nobody takes are closed with this.
class SweptDirs {
public:
    explicit SweptDirs(std::vector<std::string> kept_names) : kept_names_(std::move(kept_names)) {}
    SweptDirs(const SweptDirs&) = delete;
    SweptDirs& operator=(const SweptDirs&) = delete;

    // Whether a directory named `name` is to be handed on.
    bool wanted(std::string_view name) const;
    void keep(SweptDir swept);
    // The directory at `path`, when the sweep handed it on and nobody took it.
    std::optional<SweptDir> take(std::string_view path);

private:
    const std::vector<std::string> kept_names_;
    std::mutex mutex_;
    // Hashed: the paths share their long prefix, which ordered keys would
    // compare again at every step.
    std::unordered_map<std::string, SweptDir> dirs_;
};

}  // namespace rerazuder::core
