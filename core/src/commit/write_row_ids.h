#pragma once

// The row ids a statement's staged writes will carry, decided before they
// commit: a write that names its row keeps it; a new row takes the id of the
// current row the caller found for it (a row it replaces), else the next id
// reserved for its table.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/src/commit/core_transaction.h"

namespace rerazuder::core {

// The current row the caller found for a write that names none; none when
// there is no such row.
using CurrentRowLookup = std::function<std::optional<std::uint64_t>(const StagedWrite&)>;

// One entry per write, in order. A delete or update names its own row and
// yields none here, and so does a truncate, which writes no row. An insert
// takes `current_row`'s answer, else the front of its table's queue in
// `reserved` (removed from the queue), else none when that queue is empty
// or absent.
std::vector<std::optional<std::uint64_t>> resolve_write_row_ids(
    std::span<const StagedWrite> writes, const CurrentRowLookup& current_row,
    std::map<std::uint64_t, std::deque<std::uint64_t>>& reserved);

}  // namespace rerazuder::core
