#pragma once

// Marks a table unusable for writes after a step past its commit point
// failed, and, when it commits through the database's log, the database too:
// what is durable no longer matches what is installed, and only a reopen
// brings them together again.

#include <cstdint>

#include "core/src/error.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// `epoch` and `cause` are what the database's later refusals report.
void poison_table(TableEngine& table, uint64_t epoch, const Error& cause);

}  // namespace rerazuder::core
