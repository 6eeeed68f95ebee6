#pragma once

#include <string>

#include "platform/src/expected.h"
#include "platform/src/fs/unique_fd.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

// Every open here refuses to follow a symbolic link in the last component
// (O_NOFOLLOW) and is close-on-exec.
enum class FileOpen {
    Read,                // an existing file, read only
    ReadWrite,           // an existing file, read and write
    CreateNew,           // a new file, write only; fails if the name exists
    CreateNewReadWrite,  // a new file, read and write; fails if the name exists
};

// A directory by absolute or working-directory-relative path. Links above the
// last component are resolved by the system; the last one must not be a link.
tl::expected<UniqueFd, IoError> open_directory(const std::string& path);
// A directory by path, following a link in any component: for flushing a
// directory named by the caller, where no refusal of links is wanted.
tl::expected<UniqueFd, IoError> open_directory_following_links(const std::string& path);
// The directory `name` inside `dir_fd`.
tl::expected<UniqueFd, IoError> open_directory_at(int dir_fd, const std::string& name);

tl::expected<UniqueFd, IoError> open_file_at(int dir_fd, const std::string& name, FileOpen how);
tl::expected<UniqueFd, IoError> open_file(const std::string& path, FileOpen how);
// open_file_at of an existing file (Read or ReadWrite) for a caller that
// uses the descriptor only once its status shows a regular file, refusing
// anything else: the descriptor keeps the O_NONBLOCK its open took, which a
// regular file's reads, writes and locks do not heed, so no call clears it.
tl::expected<UniqueFd, IoError> open_file_for_regular_use_at(int dir_fd, const std::string& name, FileOpen how);

// A new file for reading and writing, private to the process, that the
// system deletes when its last descriptor closes: unnamed (O_TMPFILE) in
// TMPDIR, else /tmp, or, where the file system cannot make one, created
// under a random name ending ".tmp" and unlinked at once.
tl::expected<UniqueFd, IoError> create_anonymous_temp_file();

// The path the system records for an open descriptor, with every link
// resolved.
tl::expected<std::string, IoError> canonical_path_of(int fd);

}  // namespace rerazuder::platform::fs
