#include "core/src/durable_file/directories.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/durable_relative_path.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "platform/include/files.h"

namespace rerazuder::core {

using platform::IoError;
using platform::IoErrorKind;
using platform::fs::UniqueFd;

DurableResult<DurableDir> open_durable_root(const std::string& path) {
    const std::string last = without_trailing_dots_and_separators(path);
    auto fd = open_checked_directory_at(AT_FDCWD, last, last);
    if (!fd) return tl::unexpected(fd.error());
    auto canonical = platform::fs::canonical_path_of(fd->get());
    if (!canonical) return tl::unexpected(canonical.error());
    return DurableDir{std::move(*canonical), std::move(*fd), true};
}

Result<DurableDir> open_or_create_root_dir(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (exists(trimmed)) return open_durable_root(trimmed).map_error(Error::io);

    std::filesystem::path target(trimmed);
    std::filesystem::path ancestor = target.parent_path();
    for (;;) {
        if (ancestor.empty()) {
            return fail(Error::not_found(fmt::format("no existing ancestor for database root {}", path)));
        }
        if (exists(ancestor.string())) break;
        std::filesystem::path up = ancestor.parent_path();
        if (up == ancestor) {
            return fail(Error::not_found(fmt::format("no existing ancestor for database root {}", path)));
        }
        ancestor = up;
    }

    // The part of the path below the ancestor, compared name by name.
    auto t = target.begin();
    for (auto a = ancestor.begin(); a != ancestor.end(); ++a, ++t) {
        if (t == target.end() || *a != *t) {
            return fail(Error::invalid_argument("invalid database root: prefix not found"));
        }
    }
    std::vector<std::string> rest;
    for (; t != target.end(); ++t) rest.push_back(t->string());
    std::string rel = fmt::format("{}", fmt::join(rest, "/"));

    auto base = open_durable_root(ancestor.string());
    if (!base) return fail(Error::io(base.error()));
    return create_dir_all_durable(*base, rel).map_error(Error::io);
}

DurableResult<DurableDir> open_durable_dir(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    auto fd = open_checked_directory_at(resolved->parent_fd, resolved->name, resolved->full_path);
    if (!fd) return tl::unexpected(fd.error());
    return DurableDir{resolved->full_path, std::move(*fd), true};
}

Result<std::optional<DurableDir>> open_durable_dir_if_present(const DurableDir& root, std::string_view rel) {
    auto opened = open_durable_dir(root, rel);
    if (opened) return std::optional<DurableDir>(std::move(*opened));
    if (opened.error().kind() == platform::IoErrorKind::NotFound) return std::optional<DurableDir>();
    return fail(Error::io(std::move(opened.error())));
}

DurableResult<DurableDir> create_dir_all_durable(const DurableDir& root, std::string_view rel) {
    auto names = parse_durable_relative_path(rel);
    if (!names) return tl::unexpected(names.error());

    std::vector<UniqueFd> held;
    int current_fd = root.handle.get();
    std::string current_path = root.path;
    for (const std::string& name : *names) {
        std::string next_path = join_path(current_path, name);
        auto fd = open_checked_directory_at(current_fd, name, next_path);
        if (!fd && fd.error().kind() == IoErrorKind::NotFound) {
            // Create, flush the parent, then reopen and check: a directory is
            // never used before its entry is durable, or before the open
            // deferral that took the flush makes it. A concurrent creator
            // makes mkdir fail with AlreadyExists, which is returned.
            auto made = platform::fs::make_directory_at(current_fd, name);
            if (!made) return tl::unexpected(made.error());
            auto flushed = flush_directory(current_fd);
            if (!flushed) return tl::unexpected(flushed.error());
            fd = open_checked_directory_at(current_fd, name, next_path);
        }
        if (!fd) return tl::unexpected(fd.error());
        current_fd = fd->get();
        held.push_back(std::move(*fd));
        current_path = std::move(next_path);
    }
    return DurableDir{std::move(current_path), std::move(held.back()), true};
}

DurableResult<std::vector<DurableDir>> create_dirs_durable(const DurableDir& root, std::string_view parent_rel,
                                                           const std::vector<std::string>& names) {
    auto parent = create_dir_all_durable(root, parent_rel);
    if (!parent) return tl::unexpected(parent.error());
    const int parent_fd = parent->handle.get();
    bool made_any = false;
    for (const std::string& name : names) {
        if (auto named = parse_durable_relative_path(name); !named || named->size() != 1) {
            return tl::unexpected(IoError::with_kind(IoErrorKind::InvalidInput,
                                                     fmt::format("not a single directory name: {}", name)));
        }
        auto fd = open_checked_directory_at(parent_fd, name, join_path(parent->path, name));
        if (fd) continue;
        if (fd.error().kind() != IoErrorKind::NotFound) return tl::unexpected(fd.error());
        auto made = platform::fs::make_directory_at(parent_fd, name);
        if (!made) return tl::unexpected(made.error());
        made_any = true;
    }
    // One flush makes every new entry durable before any of them is used.
    if (made_any) {
        if (auto flushed = flush_directory(parent_fd); !flushed) return tl::unexpected(flushed.error());
    }
    std::vector<DurableDir> dirs;
    dirs.reserve(names.size());
    for (const std::string& name : names) {
        std::string path = join_path(parent->path, name);
        auto fd = open_checked_directory_at(parent_fd, name, path);
        if (!fd) return tl::unexpected(fd.error());
        dirs.push_back(DurableDir{std::move(path), std::move(*fd), true});
    }
    return dirs;
}

namespace {

// The flush of the directory holding `path`, put off by an open deferral of
// this thread like any other directory flush (a creation's root entry joins
// the round before its head).
DurableResult<void> flush_parent_of(const std::string& path) {
    auto fd = platform::fs::open_directory_following_links(parent_or_dot(path));
    if (!fd) return tl::unexpected(fd.error());
    auto flushed = flush_directory(fd->get());
    if (!flushed) return flushed;
    return fd->close();
}

// One directory whose parent exists.
DurableResult<void> create_dir_durable(const std::string& path) {
    if (exists(path) && !is_directory(path)) {
        return tl::unexpected(IoError::with_kind(
            IoErrorKind::AlreadyExists, fmt::format("{} exists and is not a directory", path)));
    }
    if (!is_directory(path)) {
        // mkdir is atomic: the directory appears under its name already
        // made. The parent flush below makes the new entry durable.
        if (::mkdir(path.c_str(), 0777) != 0) {
            int code = errno;
            // Losing a race to another creator of the same directory is fine.
            if (!(code == EEXIST && is_directory(path))) {
                return tl::unexpected(IoError::from_errno(code));
            }
        }
    }
    return flush_parent_of(path);
}

}  // namespace

DurableResult<void> ensure_dir_all_durable(const std::string& path) {
    if (is_directory(path)) return flush_parent_of(path);
    if (exists(path)) {
        return tl::unexpected(IoError::with_kind(
            IoErrorKind::AlreadyExists, fmt::format("{} exists and is not a directory", path)));
    }
    std::string parent = parent_or_dot(path);
    if (parent != path && !is_directory(parent)) {
        auto made = ensure_dir_all_durable(parent);
        if (!made) return made;
    }
    return create_dir_durable(path);
}

DurableResult<void> sync_directory(const std::string& path) {
    auto fd = platform::fs::open_directory_following_links(path);
    if (!fd) return tl::unexpected(fd.error());
    auto flushed = platform::fs::sync_fd(fd->get());
    if (!flushed) return flushed;
    return fd->close();
}

DurableResult<void> sync_durable_path(const DurableDir& root, std::string_view rel) {
    if (!root.sync) return {};
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    return flush_directory(resolved->parent_fd);
}

DurableResult<DurableDir> DurableDir::duplicate() const {
    auto fd = handle.duplicate();
    if (!fd) return tl::unexpected(fd.error());
    return DurableDir{path, std::move(*fd), sync};
}

DurableResult<platform::fs::FileIdentity> DurableDir::identity() const {
    auto status = platform::fs::status_of(handle.get());
    if (!status) return tl::unexpected(status.error());
    return status->identity;
}

}  // namespace rerazuder::core
