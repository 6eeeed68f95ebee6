#pragma once

// Opening and creating directories durably. A new directory is used only after
// the directory holding it has been flushed, so its entry survives a crash.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Opens an existing directory as a root (the last component must not be a
// link; links above it are resolved into the canonical path). sync is true.
DurableResult<DurableDir> open_durable_root(const std::string& path);

// The root of a database being created: opens it if it exists, otherwise
// creates it and every missing ancestor below the nearest existing one, each
// with a flush of its parent. Errors: Io; NotFound "no existing ancestor for
// database root {path}"; InvalidArgument "invalid database root: prefix not found".
Result<DurableDir> open_or_create_root_dir(const std::string& path);

// An existing directory under a root.
DurableResult<DurableDir> open_durable_dir(const DurableDir& root, std::string_view rel);

// The directory `rel` under `root`, none when nothing is there; any other
// failure is Io.
Result<std::optional<DurableDir>> open_durable_dir_if_present(const DurableDir& root, std::string_view rel);

// Creates every missing directory of `rel` under the root: create, flush the
// parent, reopen and check, one level at a time. Existing directories are
// only opened. Returns the last directory.
DurableResult<DurableDir> create_dir_all_durable(const DurableDir& root, std::string_view rel);

// The directories `names` directly under `parent_rel` (made as by
// create_dir_all_durable when missing): every missing one made, the parent
// flushed once for all of them, then each reopened and checked, so none is
// used before its entry is durable. Existing ones are only opened. On an
// error the ones made so far stay. Returns them in the order of `names`.
DurableResult<std::vector<DurableDir>> create_dirs_durable(const DurableDir& root, std::string_view parent_rel,
                                                           const std::vector<std::string>& names);

// A directory and its missing ancestors, at a path outside any root (where
// no DurableDir exists yet), each with a flush of its parent. An existing
// directory only has its parent flushed; an existing non-directory is
// AlreadyExists "{path} exists and is not a directory"; a concurrent creator
// of the same directory is tolerated.
DurableResult<void> ensure_dir_all_durable(const std::string& path);

// Flushes a directory's entries to stable storage.
DurableResult<void> sync_directory(const std::string& path);

// Flushes the directory holding `rel` (the root itself for a one-name path);
// nothing when the root's sync flag is off.
DurableResult<void> sync_durable_path(const DurableDir& root, std::string_view rel);

}  // namespace rerazuder::core
