#pragma once

// Removing and renaming entries, never following a link, durable when the
// call returns: the directories involved are flushed. Removing what does not
// exist succeeds; a rename that must not replace fails when its target exists.

#include <span>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"

namespace rerazuder::core {

// One regular file. A link or a directory is refused and left in place. The
// directory is flushed whatever the root's sync flag says. Under an open
// PublicationRound (publication_round.h) the removal is made by the round,
// after the renames handed in before it.
DurableResult<void> remove_durable_file(const DurableDir& root, std::string_view rel);

// Regular files named directly in `dir` (each a plain name), as
// remove_durable_file does, with one flush of `dir` after the last.
DurableResult<void> remove_durable_files_in(const DurableDir& dir, std::span<const std::string> names);

// A directory and everything below it. The named directory itself must be a
// real directory (a link is refused); a link found inside is removed as a
// link, its target untouched.
DurableResult<void> remove_durable_tree(const DurableDir& root, std::string_view rel);

// A directory that must be empty, removed without a flush of its parent,
// so not durable: only for a leftover nothing reads, whose return after a
// crash the next such removal takes again. A missing name is success; a
// directory with anything in it is refused (the system's not-empty error),
// as is a link or non-directory (not-a-directory), each left in place.
DurableResult<void> remove_empty_dir_unflushed(const DurableDir& root, std::string_view rel);

// The tree at an absolute path (a link there is removed as a link; a plain
// file is refused with the system's not-a-directory error), then a flush of the
// directory that held it, also when nothing was there.
DurableResult<void> remove_durably(const std::string& path);

// Removal relative to an open directory, shared by the removal operations and
// the spill-area cleanup. Nothing here follows a link: a link is removed as a
// link and its target is never opened.

// Removes every entry of the open directory `dir_fd` (depth first), then
// flushes it when it had any.
DurableResult<void> delete_contents_at(int dir_fd);

// Removes the directory `name` of `parent_fd` with everything below it. A
// missing name is success; a link or non-directory there is refused. The
// parent is not flushed.
DurableResult<void> remove_tree_at(int parent_fd, const std::string& name,
                                   const std::string& full_path);

// Renames that never replace.

// Both paths under one root, all ancestors held across the call. Fails with
// AlreadyExists when `to` exists.
DurableResult<void> rename_durable(const DurableDir& root, std::string_view from,
                                   std::string_view to);
// From a path under root `a` to a path under root `b`; `published` is set once
// the rename has succeeded.
DurableResult<void> rename_between_roots(const DurableDir& a, std::string_view from,
                                         const DurableDir& b, std::string_view to,
                                         bool& published);

}  // namespace rerazuder::core
