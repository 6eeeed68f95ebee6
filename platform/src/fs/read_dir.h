#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/src/expected.h"
#include "platform/src/fs/file_status.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

// The names in the open directory `dir_fd`, in the order the system returns
// them, without "." and "..". `dir_fd` stays open and usable by the caller.
tl::expected<std::vector<std::string>, IoError> read_directory_names(int dir_fd);

// One name of a listing with the kind the listing gave it (a link as
// itself), none where the file system does not say; a status of the name
// is then the only way to know. The kind is what it was when listed.
struct DirectoryEntry {
    std::string name;
    std::optional<FileKind> kind;
};

// The entries of `dir_fd` as read_directory_names lists their names.
tl::expected<std::vector<DirectoryEntry>, IoError> read_directory_entries(int dir_fd);

// The entries as read_directory_entries lists them, read through `dir_fd`
// itself, not a fresh open of the directory: for a descriptor the caller
// opened for itself alone and lists once. Its read position is left at the
// end, so a second listing through it finds nothing; calls relative to it
// work as before.
tl::expected<std::vector<DirectoryEntry>, IoError> read_own_directory_entries(int dir_fd);

}  // namespace rerazuder::platform::fs
