#pragma once

// The publication protocol, step by step, for writers that fill a file
// themselves: a new temporary file beside the target is filled through its
// descriptor, flushed, renamed onto the target, and the directory is flushed.
// Until the rename the target is untouched; a temporary that is never
// published is removed when its StagedFile goes away.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"
#include "platform/include/files.h"

namespace rerazuder::core {

class StagedFile {
public:
    // Beside `rel` under the root, under a fresh ".{name}.tmp-{pid}-{16 hex
    // digits}" (which remove_stale_publish_temporaries sweeps after a crash).
    // Errors: the path errors; AlreadyExists "could not allocate durable
    // temporary file" after 128 taken names; the random source's error.
    static DurableResult<StagedFile> create(const DurableDir& root, std::string_view rel);
    // Under a temporary name of the caller's own, for files whose temporaries
    // are named by their format. A regular file left under that name by an
    // interrupted earlier write is removed first; anything else there makes
    // the creation fail (AlreadyExists).
    static DurableResult<StagedFile> create_named(const DurableDir& root, std::string_view rel,
                                                  std::string temporary_name);
    // For a small file rewritten at every step of a hot path: the temporary
    // is a spare kept beside the target under `spare_name`, overwritten in
    // place (a regular file of exactly `size` bytes, so that its flush
    // changes no metadata; anything else there is replaced by a new file),
    // flushed without its times, and exchanged with the target, whose old
    // content becomes the next spare. Creating and freeing a file at every
    // publication cost the device a metadata commit of its own. The spare
    // is garbage to every reader: it is never removed, only overwritten.
    // When the target does not exist yet, publish renames the spare onto it.
    static DurableResult<StagedFile> open_spare(const DurableDir& root, std::string_view rel,
                                                std::string spare_name, std::uint64_t size);

    StagedFile(StagedFile&&) noexcept = default;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // The temporary, open for reading and writing (so that it can be mapped)
    // until flush().
    int fd() const { return file_.get(); }
    std::string temporary_path() const;
    std::string target_path() const;
    const std::string& directory_path() const { return dir_path_; }

    // Flushes the written content (when the root's sync flag is on) and
    // closes the temporary.
    DurableResult<void> flush();
    // Renames the flushed temporary onto the target (Replace) or onto a free
    // name (NoReplace: AlreadyExists when the name is taken), or exchanges a
    // spare with it (Exchange, the only mode of a spare), then flushes the
    // directory (when the root's sync flag is on). `renamed` runs right after
    // a successful rename: an error that follows it (the directory flush)
    // leaves the new file in place.
    DurableResult<void> publish(platform::fs::RenameMode mode,
                                const std::function<void()>& renamed = {});

private:
    StagedFile(platform::fs::UniqueFd dir, std::string dir_path, std::string target_name,
               std::string temporary_name, platform::fs::UniqueFd file, bool sync, bool spare = false);

    platform::fs::UniqueFd dir_;
    std::string dir_path_;
    std::string target_name_;
    std::string temporary_name_;
    platform::fs::UniqueFd file_;
    bool sync_ = true;
    // The temporary is a spare (open_spare): kept when unpublished.
    bool spare_ = false;
    bool flushed_ = false;
    // Cleared by the rename; a moved-from value holds no directory.
    bool temporary_exists_ = true;
};

enum class PublishStep {
    TemporaryWritten,   // content written, not yet flushed
    TemporaryFlushed,   // content flushed, not yet renamed
    Renamed,            // renamed over the target, directory not yet flushed
    DirectoryFlushed,   // the rename is durable
};

using PublishStepObserver = void (*)(PublishStep);

// Installs `observer` for every later publication in the process; nullptr
// removes it.
void set_publish_step_observer(PublishStepObserver observer);

// Called by the publication at each step; runs the installed observer, if any.
void observe_publish_step(PublishStep step);

}  // namespace rerazuder::core
