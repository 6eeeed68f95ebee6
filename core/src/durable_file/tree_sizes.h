#pragma once

// The bytes a directory tree under a root takes, walked one directory at a
// time from open descriptors: every entry is looked at as itself (a link is
// never followed, its target never counted), sizes come from the entry's
// own status and every sum saturates, so a tree that changes or lies about
// itself during the walk yields an estimate, never a wrap or a read outside
// the root.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

struct TreeSizeRules {
    // What a link adds: its own recorded size, or nothing.
    enum class Links : std::uint8_t { OwnSize, Nothing };
    // A directory that cannot be listed: it adds nothing, or the walk fails.
    enum class Unlistable : std::uint8_t { AddsNothing, Fails };

    Links links = Links::Nothing;
    Unlistable unlistable = Unlistable::Fails;
};

// Before each entry is counted the walk asks whether to go on, with the
// entry's position in the whole walk and in its own directory (both from 0).
// False stops the walk; the caller keeps the reason.
using TreeWalkCheck = std::function<bool(std::uint64_t walk_position, std::uint64_t directory_position)>;

struct TreeWalkFailure {
    enum class Step : std::uint8_t {
        Stopped,  // the check said stop
        Status,   // an entry's status could not be read
        Listing,  // a directory could not be opened or listed
    };
    Step step = Step::Stopped;
    // The entry or directory concerned; empty when stopped.
    std::string path;
    // The system's text; empty when stopped.
    std::string text;
};

// The sum of the sizes of every non-directory entry below `rel` ("" or "."
// for the root itself). A missing `rel` is 0; one that is not a directory
// counts as a single entry by the same rules.
tl::expected<std::uint64_t, TreeWalkFailure> tree_bytes(const DurableDir& root, std::string_view rel,
                                                        const TreeSizeRules& rules, const TreeWalkCheck& check);

}  // namespace rerazuder::core
