#pragma once

// Atomic replacement of a whole file: the new content goes into a fresh
// temporary ".{name}.tmp-{pid}-{16 hex digits}" beside the target, is
// flushed, renamed over the target, and the directory is flushed. A reader or
// a later process sees the complete old or the complete new content, never a
// mix. A crash can leave at most the temporary file, which
// remove_stale_publish_temporaries (below) sweeps. The steps are
// StagedFile's (staged_file.h), for writers that fill the file themselves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/swept_dirs.h"

namespace rerazuder::core {

// Errors: the path errors (nothing written); AlreadyExists "could not allocate
// durable temporary file" after 128 taken temporary names; the random source's
// error; a failed write, flush or rename (the temporary file removed).
DurableResult<void> publish_atomic(const DurableDir& root, std::string_view rel,
                                   std::span<const std::uint8_t> bytes);
// `published` is set once the rename has succeeded; an error that comes back
// with it set may follow a publication whose new content is already in place.
DurableResult<void> publish_atomic(const DurableDir& root, std::string_view rel,
                                   std::span<const std::uint8_t> bytes, bool& published);

// True for a name of the form ".{target}.tmp-{pid}-{16 lower-case hex}".
bool is_publish_temporary_name(std::string_view name);

// Removes the temporary files that publications interrupted by a crash left
// in the directory `rel_dir` under the root (the root itself when empty); run
// at open, while no publication of this database is in flight. Returns how
// many were removed. A missing directory has none.
DurableResult<std::size_t> remove_stale_publish_temporaries(const DurableDir& root,
                                                            std::string_view rel_dir);
// The same in `rel_dir` and every real directory beneath it (links are not
// followed): the sweep an open runs over the whole root once it holds the
// root's lock, before it publishes anything.
DurableResult<std::size_t> remove_stale_publish_temporaries_in_tree(const DurableDir& root,
                                                                    std::string_view rel_dir);
// Directories beneath the root the caller holds open and has not listed
// through, by their full paths: the sweep lists each through that handle
// rather than opening it again, and leaves it open with its read position
// at the end (calls relative to it, and fresh listings, work as before).
// `swept`, when given: the directories the sweep opened itself and that it
// asks for go there with what they held, instead of being closed.
using HeldSweepDirs = std::map<std::string, int, std::less<>>;
DurableResult<std::size_t> remove_stale_publish_temporaries_in_tree(const DurableDir& root,
                                                                    std::string_view rel_dir,
                                                                    const HeldSweepDirs& held,
                                                                    SweptDirs* swept = nullptr);

}  // namespace rerazuder::core
