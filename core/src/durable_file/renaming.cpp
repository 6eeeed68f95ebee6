#include "core/src/durable_file/renaming.h"

#include <fcntl.h>

#include "core/src/durable_file/absolute_paths.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/resolve.h"
#include "platform/src/fs/dir_ops.h"

namespace rerazuder::core {

using platform::fs::RenameMode;

namespace {

// A rename changes two directories' entries; both are flushed (once when they
// are the same directory) so that it survives a crash.
DurableResult<void> flush_both(int to_dir_fd, bool sync_to, int from_dir_fd, bool sync_from) {
    if (sync_to) {
        auto flushed = platform::fs::sync_fd(to_dir_fd);
        if (!flushed) return flushed;
    }
    if (sync_from && from_dir_fd != to_dir_fd) return platform::fs::sync_fd(from_dir_fd);
    return {};
}

DurableResult<void> rename_paths(const std::string& from, const std::string& to, RenameMode mode) {
    auto renamed = platform::fs::rename_at(AT_FDCWD, from, AT_FDCWD, to, mode);
    if (!renamed) return renamed;
    std::string to_dir = parent_or_dot(to);
    std::string from_dir = parent_or_dot(from);
    auto flushed = sync_directory(to_dir);
    if (!flushed || from_dir == to_dir) return flushed;
    return sync_directory(from_dir);
}

}  // namespace

DurableResult<void> rename_durable(const DurableDir& root, std::string_view from,
                                   std::string_view to) {
    auto source = resolve_durable_path(root, from);
    if (!source) return tl::unexpected(source.error());
    auto target = resolve_durable_path(root, to);
    if (!target) return tl::unexpected(target.error());
    auto renamed = platform::fs::rename_at(source->parent_fd, source->name, target->parent_fd,
                                           target->name, RenameMode::NoReplace);
    if (!renamed) return renamed;
    return flush_both(target->parent_fd, root.sync, source->parent_fd, root.sync);
}

DurableResult<void> rename_between_roots(const DurableDir& a, std::string_view from,
                                         const DurableDir& b, std::string_view to,
                                         bool& published) {
    auto source = resolve_durable_path(a, from);
    if (!source) return tl::unexpected(source.error());
    auto target = resolve_durable_path(b, to);
    if (!target) return tl::unexpected(target.error());
    auto renamed = platform::fs::rename_at(source->parent_fd, source->name, target->parent_fd,
                                           target->name, RenameMode::NoReplace);
    if (!renamed) return renamed;
    published = true;
    return flush_both(target->parent_fd, b.sync, source->parent_fd, a.sync);
}

DurableResult<void> rename_no_replace(const std::string& from, const std::string& to) {
    return rename_paths(from, to, RenameMode::NoReplace);
}

DurableResult<void> rename_replace(const std::string& from, const std::string& to) {
    return rename_paths(from, to, RenameMode::Replace);
}

}  // namespace rerazuder::core
