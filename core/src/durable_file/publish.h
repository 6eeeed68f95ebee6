#pragma once

// Atomic replacement of a whole file: the new content goes into a fresh
// temporary ".{name}.tmp-{pid}-{16 hex digits}" beside the target, is
// flushed, renamed over the target, and the directory is flushed. A reader or
// a later process sees the complete old or the complete new content, never a
// mix. A crash can leave at most the temporary file, which
// remove_stale_publish_temporaries (below) sweeps. The steps are
// StagedFile's (staged_file.h), for writers that fill the file themselves.
// Under an open PublicationRound (publication_round.h) only the temporary is
// written here; the round makes the rest.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// publish_atomic for a file that names others whose flushes this thread's
// deferral of files collected: its content's flush joins theirs, and it is
// renamed right after the deferral's next round (defer_publication), so
// that it is named only once it and what it names are whole. Until then
// only its temporary is there. Without a deferral of files, publish_atomic.
DurableResult<void> publish_atomic_with_deferred(const DurableDir& root, std::string_view rel,
                                                 std::span<const std::uint8_t> bytes);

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

// The stale temporaries a survey of the root's tree found, by directory,
// each held by a handle of its own: the survey only reads, so it can run
// while the open reads the catalog and the log, and the removal waits for
// the point where the open's sweep would have removed them. Filled from the
// survey's threads.
class SurveyedTemporaries {
public:
    // `names` in the directory open as `dir_fd` (at `path`), through a
    // handle of its own.
    DurableResult<void> add(int dir_fd, std::string path, std::vector<std::string> names);
    // Removes every one found (one gone since is no error) and syncs each
    // directory one was removed from; returns how many were removed.
    DurableResult<std::size_t> remove();

private:
    struct Found {
        platform::fs::UniqueFd dir;
        std::string path;
        std::vector<std::string> names;
    };
    std::mutex mutex_;
    std::vector<Found> found_;
};

// The sweep of the whole tree (remove_stale_publish_temporaries_in_tree)
// with nothing removed: what it would remove goes to `found`, and the
// directories it opens and `swept` asks for go there as the sweep's would.
DurableResult<void> survey_stale_publish_temporaries_in_tree(const DurableDir& root, SurveyedTemporaries& found,
                                                             SweptDirs* swept);

}  // namespace rerazuder::core
