#pragma once

// A file's identity, size and last modification and change times: a file
// rewritten in place or replaced under the same name shows another stamp.
// The change time moves on every write, rename or link of the file; file
// systems with fine-grained timestamps give a write after a status was read
// a later change time than the one read.

#include <compare>
#include <cstdint>
#include <string>

#include "platform/src/expected.h"
#include "platform/src/fs/file_status.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

struct FileStamp {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    friend auto operator<=>(const FileStamp&, const FileStamp&) = default;
};

// The stamp a status already taken holds.
FileStamp stamp_of(const FileStatus& status);
// The stamp of an open descriptor.
tl::expected<FileStamp, IoError> stamp_of(int fd);
// The stamp of `name` in directory `dir_fd`, a symbolic link as itself.
tl::expected<FileStamp, IoError> stamp_at(int dir_fd, const std::string& name);

}  // namespace rerazuder::platform::fs
