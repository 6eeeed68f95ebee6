#pragma once

// The first test of every write to a table's own state: a table that may not
// be written, or that a late commit failure left in doubt, refuses it before
// anything changes.

#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

inline constexpr const char* kTablePoisonedText = "table poisoned by post-commit failure; reopen required";

// ReadOnlyReplica for a read-only table or a detached copy (it has nowhere to
// commit); Other (kTablePoisonedText) for a poisoned table; the database's
// own refusal once a log sync or a step past a commit point failed.
Result<void> check_table_writable(const TableEngine& table);

}  // namespace rerazuder::core
