#pragma once

// Probing, opening and listing what lies under a root.

#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/error.h"
#include "platform/include/files.h"

namespace rerazuder::core {

// True for a file or directory at `rel`; false when it is missing, also when
// a directory on the way to it is missing. A link, at the target or on the
// way, is refused, and so is an ancestor that is not a directory.
DurableResult<bool> durable_path_exists(const DurableDir& root, std::string_view rel);

// An existing regular file, read only / read and write.
DurableResult<platform::fs::UniqueFd> open_durable_file_for_read(const DurableDir& root,
                                                                 std::string_view rel);

// An open regular file with the status its open checked its kind by: a
// whole-file read is sized by that status instead of asking for another.
struct CheckedFile {
    platform::fs::UniqueFd fd;
    platform::fs::FileStatus status;
};

// open_durable_file_for_read, with the status.
DurableResult<CheckedFile> open_checked_durable_file_for_read(const DurableDir& root, std::string_view rel);
DurableResult<platform::fs::UniqueFd> open_durable_file_rw(const DurableDir& root,
                                                           std::string_view rel);
// open_durable_file_rw, with the status.
DurableResult<CheckedFile> open_checked_durable_file_rw(const DurableDir& root, std::string_view rel);

// The names of a directory that holds only regular files, sorted by bytes.
// An empty `rel` or "." lists the root. A sub-directory or link inside is an
// error ("refuses non-regular file" / "refuses reparse point"), not skipped.
DurableResult<std::vector<std::string>> list_durable_dir(const DurableDir& root,
                                                         std::string_view rel);

// The same for `dir` itself, read through its own descriptor rather than a
// fresh open: for a directory just opened and not listed through it yet.
// The descriptor's read position is left at the end; listings that open the
// directory afresh, and calls relative to it, work as before.
DurableResult<std::vector<std::string>> list_own_durable_dir(const DurableDir& dir);

// An existing regular file under a root, with the errors of the
// absolute-path open_regular_file below: Io with the file named in its
// file-damage record when it cannot be opened, the refusal (not wrapped)
// when it is a link or not a regular file.
Result<platform::fs::UniqueFd> open_regular_file(const DurableDir& root, std::string_view rel);
// The same, with the status.
Result<CheckedFile> open_checked_regular_file(const DurableDir& root, std::string_view rel);

// The same at an absolute path, for files outside a root and for readers
// not yet given one; the last component is never followed.
Result<platform::fs::UniqueFd> open_regular_file(const std::string& path);

// Opening one name inside an open directory as itself, with the layer's
// refusals in place of the system's bare "not a directory" or "too many
// links" when a link or an object of the wrong kind is found there.

// A real directory; a link or non-directory is refused (wrapped InvalidInput).
DurableResult<platform::fs::UniqueFd> open_checked_directory_at(int dir_fd, const std::string& name,
                                                                const std::string& full_path);

// A regular file; a link, directory or other object is refused.
DurableResult<platform::fs::UniqueFd> open_checked_file_at(int dir_fd, const std::string& name,
                                                           const std::string& full_path,
                                                           platform::fs::FileOpen how);
// The same, with the status its kind was checked by.
DurableResult<CheckedFile> open_checked_file_with_status_at(int dir_fd, const std::string& name,
                                                            const std::string& full_path, platform::fs::FileOpen how);

}  // namespace rerazuder::core
