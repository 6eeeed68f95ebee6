#pragma once

// Our aggregates: rz$single, which stands for a scalar subquery (SQLite would
// quietly take the first row), and rz$string_agg behind string_agg and
// group_concat (SQLite 3.40 has no ORDER BY inside an aggregate).
//
// rz$string_agg(type constant, sort spec, value, separator, sort keys...)
// (a constant without the sort spec's byte is read too):
// the sort spec is a BLOB literal from `encode_sort_spec`, one byte per sort
// key (empty: input order). Values join in input order, or sorted at the end
// by the keys; NULL values are skipped; no non-NULL value gives NULL. The
// text held is counted against the execution's value byte limit.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/src/functions/call.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

struct SortKeySpec {
    bool descending = false;
    bool nulls_first = false;

    // The NULL order when the statement writes none: last ascending, first
    // descending.
    static SortKeySpec by_default(bool descending) { return {descending, descending}; }

    friend bool operator==(const SortKeySpec&, const SortKeySpec&) = default;
};

std::string encode_sort_spec(std::span<const SortKeySpec> keys);
// QueryEngine "malformed sort specification" for a byte with unknown bits.
QueryResult<std::vector<SortKeySpec>> decode_sort_spec(std::string_view bytes);

// "scalar subquery returned more than one row" on the second row.
std::unique_ptr<AggregateState> make_single_state();
std::unique_ptr<AggregateState> make_string_agg_state();

}  // namespace rerazuder::query::functions
