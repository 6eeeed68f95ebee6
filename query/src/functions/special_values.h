#pragma once

// The current-time values and the pushdown markers.
//
// CURRENT_TIMESTAMP, CURRENT_DATE and CURRENT_TIME read the execution's one
// clock reading, so every row and every mention in one execution agree:
// Timestamp(ns) as nanoseconds, Date32 as days, and the time of day as Utf8
// "HH:MM:SS.fffffffff" (UTC).
//
// ann_search and sparse_match are answered by the table scan from an index;
// a call left in the translated text fails with the marker's own message.

#include <span>

#include "query/src/functions/call.h"
#include "query/src/functions/sql_value.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

QueryResult<SqlValue> current_timestamp_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> current_date_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> current_time_body(const CallContext& call, std::span<const SqlArg> args);

// "ann_search requires RerazudER index pushdown", "sparse_match requires
// RerazudER index pushdown".
QueryResult<SqlValue> ann_search_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> sparse_match_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
