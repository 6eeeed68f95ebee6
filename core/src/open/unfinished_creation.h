#pragma once

// A database whose creation stopped before its commit point. Creating writes
// CATALOG, then the log's first segment, then the durable log head; only the
// head makes the root a database that holds (or may hold) committed data.
// A root with CATALOG but no head, whose log holds no frame, is the remains
// of a creation that crashed: nothing in it can have been committed, so the
// creation may be redone or finished instead of the root being refused.

#include "core/src/durable_file/durable_dir.h"
#include "core/src/durable_file/meta_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// True when the root has no durable log head and its log directory is
// missing, empty, or holds only a first segment with no frame in it. A root
// without a head whose log holds frames is not unfinished: the log's own
// checks refuse it.
Result<bool> creation_unfinished(const DurableDir& root);
// The same, the head looked for in the open's `_meta`.
Result<bool> creation_unfinished(const DurableDir& root, const MetaDir& meta);

// Removes the empty first segment an unfinished creation may have left, so
// the log can be created again. Only for a root creation_unfinished accepts.
Result<void> discard_unfinished_log(const DurableDir& root);

}  // namespace rerazuder::core
