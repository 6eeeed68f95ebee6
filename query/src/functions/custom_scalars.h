#pragma once

// Full-text rank and rectangle intersection, row by row.
//
// rerazuder_fts_rank(text, query) scores a text against a query: both are
// split at every character that is not a Unicode letter or number, pieces
// lower-cased in ASCII only; the score is the sum over the query's tokens
// (repeats counted again) of tf * 2.2 / (tf + 1.2), tf the count of equal
// document tokens. The query must be a literal text; anything else is the
// empty query. A NULL or unreadable text gives NULL; no tokens on either side
// give 0.0.
//
// rtree_intersects(ax0, ax1, ay0, ay1, bx0, bx1, by0, by1): whether two
// closed rectangles meet (touching counts). A missing or unreadable
// coordinate gives false, never NULL.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/src/functions/call.h"
#include "query/src/functions/sql_value.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

// The tokens of `text` in order, duplicates kept.
std::vector<std::string> fts_tokens(std::string_view text);

QueryResult<SqlValue> fts_rank_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> rtree_intersects_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
