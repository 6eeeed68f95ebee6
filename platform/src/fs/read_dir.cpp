#include "platform/src/fs/read_dir.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>

#include "platform/src/fs/unique_fd.h"

namespace rerazuder::platform::fs {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

tl::expected<std::vector<std::string>, IoError> read_directory_names(int dir_fd) {
    // fdopendir takes ownership of its descriptor and moves its read
    // position, so it gets a fresh open of the same directory ("." under it):
    // listings of one directory from several threads do not disturb each
    // other, and `dir_fd` is left as it was.
    UniqueFd own(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) return tl::unexpected(IoError::from_errno(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own.get()));
    if (!dir) return tl::unexpected(IoError::from_errno(errno));
    own.release();

    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return tl::unexpected(IoError::from_errno(errno));
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    return names;
}

}  // namespace rerazuder::platform::fs
