/*
 * Turns a root and a relative path into an open descriptor, a yes-or-no answer or a list of names.
 * A path under a root is resolved to an open parent directory plus one last name, and the system
 * is then asked about that name relative to the parent. Opens check the kind on the descriptor
 * they got; after a failed open the name is looked at again only to choose the error.
 * DurableResult functions wrap a refusal as an I/O error, while the Result functions return a
 * refusal of the last name unwrapped.
 */
#include "core/src/durable_file/reading.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>

#include "core/src/durable_file/durable_relative_path.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/swept_dirs.h"
#include "platform/include/files.h"

namespace rerazuder::core {

using platform::IoErrorKind;
using platform::fs::FileKind;
using platform::fs::FileOpen;
using platform::fs::UniqueFd;

namespace {

// `resolved` has to outlive the open, which looks the name up relative to its parent descriptor.
// The returned file has a descriptor of its own.
DurableResult<CheckedFile> open_file_under(const DurableDir& root, std::string_view rel, FileOpen how) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    return open_checked_file_with_status_at(resolved->parent_fd, resolved->name, resolved->full_path, how);
}

// The descriptor of an open that also took the file's status, for callers
// that want the descriptor alone; whichever error kind the open reports.
template <class E>
tl::expected<UniqueFd, E> descriptor_of(tl::expected<CheckedFile, E> file) {
    if (!file) return tl::unexpected(std::move(file.error()));
    return std::move(file->fd);
}

// An empty path or "." (with any trailing separators) names the root itself.
bool names_the_root(std::string_view rel) {
    // "." and ".//" give true; "..", "./a" and "/" give false, because only separators may follow
    // one leading dot.
    if (rel.empty()) return true;
    return rel.front() == '.' &&
           rel.find_first_not_of("/\\", 1) == std::string_view::npos;
}

}  // namespace

DurableResult<bool> durable_path_exists(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) {
        // A missing ancestor already fails while resolving, and gives the same plain false as a
        // missing last name.
        if (resolved.error().kind() == IoErrorKind::NotFound) return false;
        return tl::unexpected(resolved.error());
    }
    auto status = platform::fs::status_at(resolved->parent_fd, resolved->name);
    if (!status) {
        if (status.error().kind() == IoErrorKind::NotFound) return false;
        return tl::unexpected(status.error());
    }
    if (status->kind == FileKind::Symlink) {
        return tl::unexpected(invalid_input_io_error(refuse_reparse_point(resolved->full_path)));
    }
    return true;
}

DurableResult<UniqueFd> open_durable_file_for_read(const DurableDir& root, std::string_view rel) {
    return descriptor_of(open_file_under(root, rel, FileOpen::Read));
}

DurableResult<CheckedFile> open_checked_durable_file_for_read(const DurableDir& root, std::string_view rel) {
    return open_file_under(root, rel, FileOpen::Read);
}

DurableResult<UniqueFd> open_durable_file_rw(const DurableDir& root, std::string_view rel) {
    return descriptor_of(open_file_under(root, rel, FileOpen::ReadWrite));
}

DurableResult<CheckedFile> open_checked_durable_file_rw(const DurableDir& root, std::string_view rel) {
    return open_file_under(root, rel, FileOpen::ReadWrite);
}

namespace {

// The names of a listing of the directory `dir_fd` (reported as `dir_path`),
// sorted by bytes; a link or non-regular entry is refused.
DurableResult<std::vector<std::string>> regular_names(
    tl::expected<std::vector<platform::fs::DirectoryEntry>, platform::IoError> entries, int dir_fd,
    const std::string& dir_path) {
    // One bad entry fails the whole listing, so a caller gets either every name or an error, not a
    // partial list.
    if (!entries) return tl::unexpected(entries.error());
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (platform::fs::DirectoryEntry& entry : *entries) {
        // The listing's kind stands; a name is looked at on its own only
        // where the file system does not say.
        std::optional<FileKind> kind = entry.kind;
        if (!kind) {
            auto status = platform::fs::status_at(dir_fd, entry.name);
            // A name removed between the listing and this lookup fails the listing too; it is not
            // skipped.
            if (!status) return tl::unexpected(status.error());
            kind = status->kind;
        }
        if (*kind == FileKind::Symlink) {
            return tl::unexpected(invalid_input_io_error(refuse_reparse_point(join_path(dir_path, entry.name))));
        }
        if (*kind != FileKind::Regular) {
            return tl::unexpected(invalid_input_io_error(refuse_non_regular_file(join_path(dir_path, entry.name))));
        }
        names.push_back(std::move(entry.name));
    }
    // Byte order: std::string compares its chars as unsigned, so "B" < "a" < "ab".
    std::stable_sort(names.begin(), names.end());
    return names;
}

}  // namespace

DurableResult<std::vector<std::string>> list_durable_dir(const DurableDir& root,
                                                         std::string_view rel) {
    // The root is listed through a handle that outlives this call, hence not by
    // read_own_directory_entries, which would leave its read position at the end.
    if (names_the_root(rel)) {
        return regular_names(platform::fs::read_directory_entries(root.handle.get()), root.handle.get(), root.path);
    }
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    auto fd = open_checked_directory_at(resolved->parent_fd, resolved->name, resolved->full_path);
    if (!fd) return tl::unexpected(fd.error());
    // A directory opened here is listed through its own descriptor.
    return regular_names(platform::fs::read_own_directory_entries(fd->get()), fd->get(), resolved->full_path);
}

DurableResult<std::vector<std::string>> list_own_durable_dir(const DurableDir& dir) {
    return regular_names(platform::fs::read_own_directory_entries(dir.handle.get()), dir.handle.get(), dir.path);
}

// Checks and sorts entries the caller has already read. `dir` must be the directory they came
// from: names without a kind are looked up in it, and refusals carry its path.
DurableResult<std::vector<std::string>> regular_names(const DurableDir& dir,
                                                      std::vector<platform::fs::DirectoryEntry> entries) {
    return regular_names(std::move(entries), dir.handle.get(), dir.path);
}

namespace {

// `name` in the open directory `dir_fd`, reported as `path`.
Result<CheckedFile> open_regular_file_at(int dir_fd, const std::string& name, const std::string& path) {
    auto fd = platform::fs::open_file_for_regular_use_at(dir_fd, name, FileOpen::Read);
    if (!fd) {
        // The status is asked for after any failed open, but only a link changes the answer.
        // Otherwise the open's own error is kept, with `path` recorded as the file concerned.
        auto status = platform::fs::status_at(dir_fd, name);
        if (status && status->kind == FileKind::Symlink) return fail(refuse_reparse_point(path));
        return fail(Error::io(platform::IoError(fd.error()).missing_file({path, std::nullopt})));
    }
    auto regular = ensure_regular_file(fd->get(), path);
    if (!regular) return fail(regular.error());
    return CheckedFile{std::move(*fd), *regular};
}

}  // namespace

Result<CheckedFile> open_checked_regular_file(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return fail(Error::io(std::move(resolved.error())));
    return open_regular_file_at(resolved->parent_fd, resolved->name, resolved->full_path);
}

Result<UniqueFd> open_regular_file(const DurableDir& root, std::string_view rel) {
    return descriptor_of(open_checked_regular_file(root, rel));
}

// The system ignores AT_FDCWD for an absolute path; a relative one would start at the current
// working directory.
Result<UniqueFd> open_regular_file(const std::string& path) {
    return descriptor_of(open_regular_file_at(AT_FDCWD, path, path));
}

using platform::IoError;
using platform::fs::FileKind;
using platform::fs::UniqueFd;

namespace {

// The open already refused the object; this only picks the message. When the
// name has vanished meanwhile, the system's own error stands.
IoError explain_refusal(int dir_fd, const std::string& name, const std::string& full_path,
                        FileKind wanted, IoError original) {
    // This looks the name up afresh and may find another object than the open did. If that one is
    // of the wanted kind, a refusal would be untrue, so the original error stands.
    auto status = platform::fs::status_at(dir_fd, name);
    if (!status) return original;
    if (status->kind == FileKind::Symlink) return invalid_input_io_error(refuse_reparse_point(full_path));
    if (status->kind == wanted) return original;
    if (wanted == FileKind::Directory) return invalid_input_io_error(refuse_non_directory(full_path));
    return invalid_input_io_error(refuse_non_regular_file(full_path));
}

}  // namespace

DurableResult<UniqueFd> open_checked_directory_at(int dir_fd, const std::string& name,
                                                  const std::string& full_path) {
    auto fd = platform::fs::open_directory_at(dir_fd, name);
    if (!fd) {
        int code = fd.error().os_code();
        // Other failures, such as a missing name, fall through with their own error, which lets
        // remove_tree_at recognise NotFound.
        if (code == ENOTDIR || code == ELOOP) {
            return tl::unexpected(
                explain_refusal(dir_fd, name, full_path, FileKind::Directory, fd.error()));
        }
    }
    return fd;
}

DurableResult<CheckedFile> open_checked_file_with_status_at(int dir_fd, const std::string& name,
                                                            const std::string& full_path, platform::fs::FileOpen how) {
    auto fd = platform::fs::open_file_for_regular_use_at(dir_fd, name, how);
    if (!fd) {
        int code = fd.error().os_code();
        // ELOOP comes from a link that is not followed, EISDIR from a directory opened for
        // writing, ENXIO from a socket, for example.
        if (code == ELOOP || code == EISDIR || code == ENXIO) {
            return tl::unexpected(
                explain_refusal(dir_fd, name, full_path, FileKind::Regular, fd.error()));
        }
        return tl::unexpected(std::move(fd.error()));
    }
    // A successful open does not prove a regular file: a directory can be opened read only. The
    // kind is read from the descriptor, which stays bound to the opened object even if the name is
    // replaced meanwhile.
    auto regular = ensure_regular_file(fd->get(), full_path);
    if (!regular) return tl::unexpected(invalid_input_io_error(regular.error()));
    return CheckedFile{std::move(*fd), *regular};
}

DurableResult<UniqueFd> open_checked_file_at(int dir_fd, const std::string& name, const std::string& full_path,
                                             platform::fs::FileOpen how) {
    return descriptor_of(open_checked_file_with_status_at(dir_fd, name, full_path, how));
}

}  // namespace rerazuder::core
