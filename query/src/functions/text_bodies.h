#pragma once

// Row bodies of abs, concat and hex_upper, pure over `SqlValue` (glob's is
// pattern_match.h's glob_body): the bodies the function table's rows of
// these names call, never SQLite's built-ins.
//   abs: the absolute value in the argument's kind; the minimum integer has
//     none that fits, which gives NULL; NULL gives NULL; text is read as a
//     number (integer first), other text and blobs give 0.0.
//   concat: the text forms of the non-NULL arguments joined; never NULL.
//   hex_upper: upper-case hexadecimal digits of the argument's bytes (a
//     number by its text form); NULL gives the empty text.

#include <span>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

QueryResult<SqlValue> abs_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> concat_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> hex_upper_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
