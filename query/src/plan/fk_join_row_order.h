#pragma once

// The order of the foreign-key join short cut's result rows: ORDER BY over
// result columns of Bool, integer, Float64 and text columns, compared as
// SQLite compares the values the plain road hands it. Each key places NULL
// by its own nulls-first flag (the binder makes it explicit for every item),
// a Float64 NaN sorts as NULL (SQLite stores it so), and rows whose keys are
// all equal keep their order.

#include <span>
#include <vector>

#include "core/include/values.h"
#include "query/src/plan/fk_join_shape.h"

namespace rerazuder::query::plan {

// One result row: a value per result column.
using FkJoinRow = std::vector<core::Value>;

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compare_sort_values(const core::Value& a, const core::Value& b, const FkJoinSortKey& key);

// Sorts stably by the keys in order.
void sort_fk_join_rows(std::vector<FkJoinRow>& rows, std::span<const FkJoinSortKey> keys);

}  // namespace rerazuder::query::plan
