#pragma once

// The aggregates of the foreign-key join short cut, folded over the joined
// child rows as SQLite folds them on the plain road: count of rows or of a
// column's non-NULL cells, sum, min and max of Int64 and Float64 columns.
// A Float64 NaN reads as NULL there, so it is skipped like one; an Int64 sum
// that leaves the 64-bit range fails "integer overflow" as SQLite's does.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/include/values.h"
#include "query/src/plan/fk_join_shape.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::plan {

// The cells of the joined rows by column id, one per joined row.
using FkJoinColumns = std::map<std::uint16_t, std::vector<core::Value>>;

// One value per aggregate, in order: Int64 for counts and Int64 columns,
// Float64 for Float64 columns, Null for a sum, min or max over no value.
// `row_count` is the number of joined rows; `columns` holds the column of
// every aggregate that reads one.
QueryResult<std::vector<core::Value>> fold_fk_join_aggregates(std::span<const FkJoinAggregate> aggregates,
                                                              const FkJoinColumns& columns, std::uint64_t row_count);

}  // namespace rerazuder::query::plan
