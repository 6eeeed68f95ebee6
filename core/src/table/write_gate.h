#pragma once

// The first test of every write to a table's own state: a table that may not
// be written, or that a late commit failure left in doubt, refuses it before
// anything changes.

#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

inline constexpr const char* kTablePoisonedText = "table poisoned by post-commit failure; reopen required";

// ReadOnlyReplica for a read-only table or a detached copy (it has nowhere to
// commit); Other (kTablePoisonedText) for a poisoned table; Other for a
// database whose log sync failed.
Result<void> check_table_writable(const TableEngine& table);

}  // namespace rerazuder::core
