#pragma once

// Which tables a write set touches, in ascending table id (the order in which
// a commit takes their locks), each once. A list, not a tree: a commit names
// a few tables, and these are made several times per commit.

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/commit/core_transaction.h"

namespace rerazuder::core {

// The table of every write, whatever its kind, each once.
std::vector<std::uint64_t> written_tables(std::span<const StagedWrite> writes);

// The tables that get new rows (inserts), each once.
std::vector<std::uint64_t> put_tables(std::span<const StagedWrite> writes);

// Whether `tables`, as the two above give it, holds `table_id`.
bool holds_table(std::span<const std::uint64_t> tables, std::uint64_t table_id);

}  // namespace rerazuder::core
