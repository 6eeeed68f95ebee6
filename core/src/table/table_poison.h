#pragma once

// Whether a table may be written, and the poisoning that stops it. The first
// test of every write to a table's own state refuses a table that may not be
// written, or that a late commit failure left in doubt, before anything
// changes. A step past a table's commit point that failed marks the table,
// and when it commits through the database's log the database too, unusable
// for writes: what is durable no longer matches what is installed, and only a
// reopen brings them together again.

#include <cstdint>

#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

inline constexpr const char* kTablePoisonedText = "table poisoned by post-commit failure; reopen required";

// ReadOnlyReplica for a read-only table or a detached copy (it has nowhere to
// commit); Other (kTablePoisonedText) for a poisoned table; the database's
// own refusal once a log sync or a step past a commit point failed.
Result<void> check_table_writable(const TableEngine& table);

// `epoch` and `cause` are what the database's later refusals report.
void poison_table(TableEngine& table, uint64_t epoch, const Error& cause);

}  // namespace rerazuder::core
