#pragma once

// JSON values of a search request as engine cells, and the JSON object that
// describes one candidate score.
//
// `json_value_to_cell` converts a condition's value to what a column of
// `type` holds: null is Null for every type; integers (within the signed
// 64-bit range, never narrowed to the column's width) for the integer and
// time types; finite numbers as Float64 for the float types; any value as
// compact JSON text for Json and Array; strings for Bytes and Enum; arrays of
// exactly the dimension's finite 32-bit floats for Embedding. Interval, Uuid
// and Decimal128 take no search value. Errors are the refusal texts.

#include <string>

#include "core/include/scored_reads.h"
#include "core/include/values.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::query::scored {

tl::expected<core::Value, std::string> json_value_to_cell(const platform::json::JsonValue& value,
                                                          const core::TypeId& type);

// {"kind": <score kind name>, "value": <number, or null when not finite>}.
platform::json::JsonValue candidate_score_json(const core::CandidateScore& score);

}  // namespace rerazuder::query::scored
