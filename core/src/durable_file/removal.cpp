/*
 * Unlinks files, empties directory trees and renames entries, working on names relative to an open
 * parent directory. File removals read the status first to decide between removing and refusing,
 * and treat a name that vanishes in between as already gone. For trees, remove_tree_at starts a
 * depth-first descent in which delete_contents_at and remove_entry_at call each other; a directory
 * that had entries is flushed once they are gone and before its own name is removed. Flushing the
 * parent of the tree is left to the caller of remove_tree_at. Renames flush according to the sync
 * flags of the roots.
 */
#include "core/src/durable_file/removal.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>

#include <fmt/format.h>

#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/durable_relative_path.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/publication_round.h"
#include "core/src/durable_file/reading.h"
#include "platform/include/files.h"

namespace rerazuder::core {

using platform::IoError;
using platform::IoErrorKind;
using platform::fs::FileKind;
using platform::fs::RemoveKind;

namespace {

// One regular file of the open directory `dir_fd`, not yet flushed. True when
// it was there.
DurableResult<bool> remove_regular_file_at(int dir_fd, const std::string& name,
                                           const std::string& full_path) {
    auto status = platform::fs::status_at(dir_fd, name);
    if (!status) {
        if (status.error().kind() == IoErrorKind::NotFound) return false;
        return tl::unexpected(status.error());
    }
    if (status->kind == FileKind::Symlink) {
        return tl::unexpected(invalid_input_io_error(refuse_reparse_point(full_path)));
    }
    if (status->kind != FileKind::Regular) {
        return tl::unexpected(invalid_input_io_error(refuse_non_regular_file(full_path)));
    }
    // Should the name have been swapped since, unlink removes whatever
    // non-directory is there now as itself and never follows it.
    auto removed = platform::fs::remove_at(dir_fd, name, RemoveKind::NonDirectory);
    if (!removed) {
        // The name went away between the status and the unlink. That counts as not there, so the
        // caller has no change of its own to flush.
        if (removed.error().kind() == IoErrorKind::NotFound) return false;
        return tl::unexpected(removed.error());
    }
    return true;
}

}  // namespace

DurableResult<void> remove_durable_file(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    // Under a round only the path is resolved now. The check for a link or another kind sits in
    // the closure, so such a refusal comes up when the round runs it, not from this call.
    if (PublicationRound* round = PublicationRound::open_on_this_thread()) {
        // The round's removal runs after the renames, through a descriptor
        // of its own: `resolved` holds the parent only for this call.
        platform::fs::UniqueFd borrowed(resolved->parent_fd);
        // `borrowed` wraps a descriptor it does not own, only to reach duplicate(). It must let go
        // before any return, or its destructor would close the parent under `resolved`.
        auto parent = borrowed.duplicate();
        (void)borrowed.release();
        if (!parent) return tl::unexpected(std::move(parent.error()));
        // Name and path are copied because `resolved` is gone when the closure runs; the shared
        // pointer keeps the duplicated parent open as long as a copy of the closure exists.
        round->remove_later([parent = std::make_shared<platform::fs::UniqueFd>(std::move(*parent)), name = resolved->name,
                             full_path = resolved->full_path]() -> DurableResult<void> {
            auto removed = remove_regular_file_at(parent->get(), name, full_path);
            if (!removed) return tl::unexpected(removed.error());
            if (!*removed) return {};
            return flush_directory(parent->get());
        });
        return {};
    }
    auto removed = remove_regular_file_at(resolved->parent_fd, resolved->name, resolved->full_path);
    if (!removed) return tl::unexpected(removed.error());
    if (!*removed) return {};
    return platform::fs::sync_fd(resolved->parent_fd);
}

DurableResult<void> remove_durable_files_in(const DurableDir& dir, std::span<const std::string> names) {
    bool any_removed = false;
    // The first error ends the call: names before it are already removed, those after it are
    // untouched, and the flush below is not reached.
    for (const std::string& name : names) {
        auto checked = split_durable_parent(name);
        if (!checked) return tl::unexpected(checked.error());
        // A name with a parent part, such as "x/y", is not an entry of `dir` itself, and the
        // single flush of `dir` would not cover its removal.
        if (!checked->parent.empty()) {
            return tl::unexpected(IoError::with_kind(
                IoErrorKind::InvalidInput, fmt::format("invalid durable relative path {}", name)));
        }
        auto removed = remove_regular_file_at(dir.handle.get(), name, join_path(dir.path, name));
        if (!removed) return tl::unexpected(removed.error());
        any_removed = any_removed || *removed;
    }
    if (!any_removed) return {};
    return platform::fs::sync_fd(dir.handle.get());
}

DurableResult<void> remove_durable_tree(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    // remove_tree_at reports success for a missing name too, so this asks first and spares the
    // parent's flush. Any other status error is left for remove_tree_at to run into.
    if (auto status = platform::fs::status_at(resolved->parent_fd, resolved->name);
        !status && status.error().kind() == IoErrorKind::NotFound) {
        return {};
    }
    auto removed = remove_tree_at(resolved->parent_fd, resolved->name, resolved->full_path);
    if (!removed) return removed;
    return platform::fs::sync_fd(resolved->parent_fd);
}

DurableResult<void> remove_empty_dir_unflushed(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    // rmdir never follows a link and refuses anything but an empty directory.
    auto removed = platform::fs::remove_at(resolved->parent_fd, resolved->name, RemoveKind::EmptyDirectory);
    if (!removed && removed.error().kind() == IoErrorKind::NotFound) return {};
    return removed;
}

DurableResult<void> remove_durably(const std::string& path) {
    auto name = last_name(path);
    if (!name) {
        // Never "/" or a path ending in "..": there is no entry to remove.
        return tl::unexpected(
            IoError::with_kind(IoErrorKind::InvalidInput, fmt::format("{} has no file name", path)));
    }
    // Links on the way to the parent are followed here, unlike in the calls that take a root; only
    // the last name is treated as itself.
    auto parent = platform::fs::open_directory_following_links(parent_or_dot(path));
    if (!parent) return tl::unexpected(parent.error());

    auto status = platform::fs::status_at(parent->get(), *name);
    if (status) {
        if (status->kind == FileKind::Directory) {
            auto removed = remove_tree_at(parent->get(), *name, path);
            if (!removed) return removed;
        } else if (status->kind == FileKind::Symlink) {
            auto removed = platform::fs::remove_at(parent->get(), *name, RemoveKind::NonDirectory);
            if (!removed && removed.error().kind() != IoErrorKind::NotFound) return removed;
        } else {
            return tl::unexpected(IoError::from_errno(ENOTDIR));
        }
    } else if (status.error().kind() != IoErrorKind::NotFound) {
        return tl::unexpected(status.error());
    }
    // A missing name comes here as well, so repeating a removal that was cut off before its flush
    // makes it durable.
    return platform::fs::sync_fd(parent->get());
}

using platform::IoErrorKind;
using platform::fs::FileKind;
using platform::fs::RemoveKind;

namespace {

// A name already gone is what a removal wants, so NotFound becomes success; other errors pass
// unchanged.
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
    // Emptied first because rmdir takes only an empty directory. An entry added after
    // delete_contents_at has read the names makes the rmdir below fail, and that error is
    // returned.
    auto emptied = delete_contents_at(sub->get());
    if (!emptied) return emptied;
    sub->reset();
    return ignore_missing(platform::fs::remove_at(dir_fd, name, RemoveKind::EmptyDirectory));
}

}  // namespace

// For a directory holding file f and then sub-directory s with file g, the order is: unlink f,
// unlink g, flush s, rmdir s, flush the directory. Removing its own name is up to the caller.
DurableResult<void> delete_contents_at(int dir_fd) {
    // All names are read before the first is removed, so deleting does not disturb a directory
    // read in progress.
    auto names = platform::fs::read_directory_names(dir_fd);
    if (!names) return tl::unexpected(names.error());
    // An empty directory has no change to flush (a commit's staging
    // directory, emptied by its run's move, just before it goes).
    if (names->empty()) return {};
    for (const std::string& name : *names) {
        auto removed = remove_entry_at(dir_fd, name);
        if (!removed) return removed;
    }
    return platform::fs::sync_fd(dir_fd);
}

DurableResult<void> remove_tree_at(int parent_fd, const std::string& name,
                                   const std::string& full_path) {
    auto dir = open_checked_directory_at(parent_fd, name, full_path);
    // A link or plain file arrives here as an InvalidInput refusal, not NotFound, and is passed on
    // before anything is removed.
    if (!dir) return ignore_missing(tl::unexpected(dir.error()));
    auto emptied = delete_contents_at(dir->get());
    if (!emptied) return emptied;
    dir->reset();
    return ignore_missing(platform::fs::remove_at(parent_fd, name, RemoveKind::EmptyDirectory));
}

using platform::fs::RenameMode;

namespace {

// A rename changes two directories' entries; both are flushed (once when they
// are the same directory) so that it survives a crash.
DurableResult<void> flush_both(int to_dir_fd, bool sync_to, int from_dir_fd, bool sync_from) {
    // The target goes first, so the new entry is flushed before the loss of the old one.
    if (sync_to) {
        auto flushed = platform::fs::sync_fd(to_dir_fd);
        if (!flushed) return flushed;
    }
    // This compares descriptor numbers: one directory held by two descriptors is flushed twice,
    // which does no harm.
    if (sync_from && from_dir_fd != to_dir_fd) return platform::fs::sync_fd(from_dir_fd);
    return {};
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
    // An error from this flush does not undo the rename: the entry is already at `to`. With
    // root.sync false neither directory is flushed.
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
    // Set before the flush, so a caller can tell a failed rename (flag untouched, source still in
    // place) from a failed flush after a rename that took effect. Nothing here clears the flag, so
    // it has to be false on entry for that.
    published = true;
    return flush_both(target->parent_fd, b.sync, source->parent_fd, a.sync);
}

}  // namespace rerazuder::core
