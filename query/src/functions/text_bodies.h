#pragma once

// Row bodies of concat and hex_upper, pure over `SqlValue` (glob's is
// pattern_match.h's glob_body, abs's numeric.h's): the bodies the function
// table's rows of these names call, never SQLite's built-ins.
//   concat: the text forms of the non-NULL arguments joined; never NULL.
//   hex_upper: upper-case hexadecimal digits of the argument's bytes (a
//     number by its text form); NULL gives the empty text.

#include <span>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

QueryResult<SqlValue> concat_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> hex_upper_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
