#pragma once

// The walk that copies a live database directory into a backup's staging
// directory: depth first, names in byte order at every level, never
// following a link, leaving out what must not travel with a backup, each
// directory recreated durably and each file copied into a new durable file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

// The lock file, the replica state, the replication epoch and an earlier
// backup's description (exact paths), and everything under a `_txn`,
// `backup-pins` or `_cache` component. Compared component by component.
bool is_excluded_from_backup(std::string_view relative_path);

// Copies the tree of `source` into `destination`, each object at its
// source-relative path, and appends every copied file's relative path to
// `copied` in visiting order. Left out: excluded paths, the regular files in
// `skip` (relative paths, compared component by component) and the sorted
// runs (run file names directly inside a `_runs` directory), which the caller places
// itself. The cancellation scope, when given, is checked at the first entry
// and then at every 256th. Nothing in the destination is replaced: a file
// that exists there already fails the copy (Io, AlreadyExists).
// Errors: Io; InvalidArgument "refuses reparse point {path}" for a link
// anywhere in the source, "refuses non-regular file {path}" for an object
// that is neither a directory nor a regular file; the scope's error. What
// was copied before a failure stays copied and listed.
Result<void> copy_database_tree(const DurableDir& source, const DurableDir& destination,
                                const std::vector<std::string>& skip, const CancellationScope* scope,
                                std::vector<std::string>& copied);

}  // namespace rerazuder::core
