#pragma once

// Which tables a write set touches, in ascending table id (the order in which
// a commit takes their locks).

#include <cstdint>
#include <set>
#include <span>

#include "core/src/commit/core_transaction.h"

namespace rerazuder::core {

// The table of every write, whatever its kind, each once.
std::set<std::uint64_t> written_tables(std::span<const StagedWrite> writes);

// The tables that get new rows (inserts), each once.
std::set<std::uint64_t> put_tables(std::span<const StagedWrite> writes);

}  // namespace rerazuder::core
