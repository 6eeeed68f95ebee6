#include "core/src/durable_file/tree_removal.h"

#include <cerrno>

#include "core/src/durable_file/checked_open.h"
#include "platform/src/fs/dir_ops.h"
#include "platform/src/fs/file_status.h"
#include "platform/src/fs/open.h"
#include "platform/src/fs/read_dir.h"

namespace rerazuder::core {

using platform::IoErrorKind;
using platform::fs::FileKind;
using platform::fs::RemoveKind;

namespace {

DurableResult<void> ignore_missing(DurableResult<void> result) {
    if (!result && result.error().kind() == IoErrorKind::NotFound) return {};
    return result;
}

// One entry of a directory being emptied.
DurableResult<void> remove_entry_at(int dir_fd, const std::string& name) {
    auto status = platform::fs::status_at(dir_fd, name);
    if (!status) return ignore_missing(tl::unexpected(status.error()));
    if (status->kind != FileKind::Directory) {
        // Files, links (as links) and anything else: one unlink of the name.
        return ignore_missing(platform::fs::remove_at(dir_fd, name, RemoveKind::NonDirectory));
    }
    auto sub = platform::fs::open_directory_at(dir_fd, name);
    if (!sub) {
        int code = sub.error().os_code();
        // Swapped for a link or file since the status was read: remove that
        // name instead of descending through it.
        if (code == ENOTDIR || code == ELOOP) {
            return ignore_missing(platform::fs::remove_at(dir_fd, name, RemoveKind::NonDirectory));
        }
        return ignore_missing(tl::unexpected(sub.error()));
    }
    auto emptied = delete_contents_at(sub->get());
    if (!emptied) return emptied;
    sub->reset();
    return ignore_missing(platform::fs::remove_at(dir_fd, name, RemoveKind::EmptyDirectory));
}

}  // namespace

DurableResult<void> delete_contents_at(int dir_fd) {
    auto names = platform::fs::read_directory_names(dir_fd);
    if (!names) return tl::unexpected(names.error());
    for (const std::string& name : *names) {
        auto removed = remove_entry_at(dir_fd, name);
        if (!removed) return removed;
    }
    return platform::fs::sync_fd(dir_fd);
}

DurableResult<void> remove_tree_at(int parent_fd, const std::string& name,
                                   const std::string& full_path) {
    auto dir = open_checked_directory_at(parent_fd, name, full_path);
    if (!dir) return ignore_missing(tl::unexpected(dir.error()));
    auto emptied = delete_contents_at(dir->get());
    if (!emptied) return emptied;
    dir->reset();
    return ignore_missing(platform::fs::remove_at(parent_fd, name, RemoveKind::EmptyDirectory));
}

}  // namespace rerazuder::core
