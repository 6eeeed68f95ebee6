#pragma once

#include <string>

#include "platform/src/expected.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform::fs {

// One directory `name` inside `dir_fd`; never recursive.
tl::expected<void, IoError> make_directory_at(int dir_fd, const std::string& name);

// Removes the name `name` from `dir_fd`. A symbolic link is removed as a link
// (unlink never follows one); its target is untouched.
enum class RemoveKind { NonDirectory, EmptyDirectory };
tl::expected<void, IoError> remove_at(int dir_fd, const std::string& name, RemoveKind kind);

// Renames between two directories given by descriptor. NoReplace fails with
// AlreadyExists when the target name exists. Exchange swaps the two names in
// one step, so the target's old file stays under the source name; it fails
// with NotFound when either name is missing.
enum class RenameMode { Replace, NoReplace, Exchange };
tl::expected<void, IoError> rename_at(int from_dir_fd, const std::string& from_name,
                                      int to_dir_fd, const std::string& to_name,
                                      RenameMode mode);

// Flushes a file's content, or a directory's entries, to stable storage.
tl::expected<void, IoError> sync_fd(int fd);

}  // namespace rerazuder::platform::fs
