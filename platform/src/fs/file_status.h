#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "platform/src/expected.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

enum class FileKind { Regular, Directory, Symlink, Other };

// Which object a descriptor or name refers to: equal identities are the same
// object on the same file system, whatever path reached it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The times are those of the same status call, so a caller that needs a
// file's stamp (file_stamp.h) beside its kind and size asks once.
struct FileStatus {
    FileKind kind = FileKind::Other;
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

// The status of an open descriptor.
tl::expected<FileStatus, IoError> status_of(int fd);
// The status of `name` in directory `dir_fd`; a symbolic link is reported as
// itself, never followed.
tl::expected<FileStatus, IoError> status_at(int dir_fd, const std::string& name);

}  // namespace rerazuder::platform::fs
