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

std::optional<FileKind> kind_of(unsigned char type) {
    switch (type) {
        case DT_REG: return FileKind::Regular;
        case DT_DIR: return FileKind::Directory;
        case DT_LNK: return FileKind::Symlink;
        case DT_UNKNOWN: return std::nullopt;
        default: return FileKind::Other;
    }
}

// Calls `take(entry)` for every entry but "." and "..".
template <class Take>
tl::expected<void, IoError> for_each_entry(int dir_fd, Take take) {
    // fdopendir takes ownership of its descriptor and moves its read
    // position, so it gets a fresh open of the same directory ("." under it):
    // listings of one directory from several threads do not disturb each
    // other, and `dir_fd` is left as it was.
    UniqueFd own(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) return tl::unexpected(IoError::from_errno(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own.get()));
    if (!dir) return tl::unexpected(IoError::from_errno(errno));
    own.release();

    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return tl::unexpected(IoError::from_errno(errno));
            return {};
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        take(*entry);
    }
}

}  // namespace

tl::expected<std::vector<std::string>, IoError> read_directory_names(int dir_fd) {
    std::vector<std::string> names;
    auto listed = for_each_entry(dir_fd, [&](const dirent& entry) { names.emplace_back(entry.d_name); });
    if (!listed) return tl::unexpected(std::move(listed.error()));
    return names;
}

tl::expected<std::vector<DirectoryEntry>, IoError> read_directory_entries(int dir_fd) {
    std::vector<DirectoryEntry> entries;
    auto listed = for_each_entry(dir_fd, [&](const dirent& entry) {
        entries.push_back(DirectoryEntry{entry.d_name, kind_of(entry.d_type)});
    });
    if (!listed) return tl::unexpected(std::move(listed.error()));
    return entries;
}

}  // namespace rerazuder::platform::fs
