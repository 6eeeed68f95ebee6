#include "platform/src/fs/read_dir.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>

#include "platform/src/fs/unique_fd.h"

namespace rerazuder::platform::fs {
namespace {

std::optional<FileKind> kind_of(unsigned char type) {
    switch (type) {
        case DT_REG: return FileKind::Regular;
        case DT_DIR: return FileKind::Directory;
        case DT_LNK: return FileKind::Symlink;
        case DT_UNKNOWN: return std::nullopt;
        default: return FileKind::Other;
    }
}

// Which descriptor a listing reads through.
enum class ListingFd { Fresh, Given };

// Calls `take(name, type)` for every entry but "." and "..".
template <class Take>
tl::expected<void, IoError> for_each_entry(int dir_fd, ListingFd through, Take take) {
    // The listing moves its descriptor's read position, so unless the caller
    // gave a descriptor of its own it reads a fresh open of the same
    // directory ("." under it): listings of one directory from several
    // threads do not disturb each other, and `dir_fd` is left as it was. The
    // records are read straight from the kernel: a directory stream would
    // cost three more calls a listing to set itself up.
    UniqueFd fresh;
    if (through == ListingFd::Fresh) {
        fresh = UniqueFd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fresh.valid()) return tl::unexpected(IoError::from_errno(errno));
    }
    const int read_fd = through == ListingFd::Fresh ? fresh.get() : dir_fd;
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t got = ::getdents64(read_fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::from_errno(errno));
        }
        if (got == 0) return {};
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (entry->d_reclen == 0) return tl::unexpected(IoError::from_errno(EIO));
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            take(name, entry->d_type);
        }
    }
}

tl::expected<std::vector<DirectoryEntry>, IoError> entries_through(int dir_fd, ListingFd through) {
    std::vector<DirectoryEntry> entries;
    auto listed = for_each_entry(dir_fd, through, [&](const char* name, unsigned char type) {
        entries.push_back(DirectoryEntry{name, kind_of(type)});
    });
    if (!listed) return tl::unexpected(std::move(listed.error()));
    return entries;
}

}  // namespace

tl::expected<std::vector<std::string>, IoError> read_directory_names(int dir_fd) {
    std::vector<std::string> names;
    auto listed =
        for_each_entry(dir_fd, ListingFd::Fresh, [&](const char* name, unsigned char) { names.emplace_back(name); });
    if (!listed) return tl::unexpected(std::move(listed.error()));
    return names;
}

tl::expected<std::vector<DirectoryEntry>, IoError> read_directory_entries(int dir_fd) {
    return entries_through(dir_fd, ListingFd::Fresh);
}

tl::expected<std::vector<DirectoryEntry>, IoError> read_own_directory_entries(int dir_fd) {
    return entries_through(dir_fd, ListingFd::Given);
}

}  // namespace rerazuder::platform::fs
