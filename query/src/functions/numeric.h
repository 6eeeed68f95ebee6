#pragma once

// abs, mod, pow (power), pi, round and sign. All but abs read their
// arguments as doubles and give Float64 (sign Int64); abs keeps a number's
// own type. An argument that reads as no number gives NULL (abs: 0.0);
// nothing here fails, and nothing overflows: the minimum of a signed type
// has no absolute value and gives NULL.

#include <span>

#include "query/src/functions/argument_readers.h"
#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

// The absolute value of argument 0 of the row, as abs returns it.
SqlValue abs_row_value(const RowArguments& row);

QueryResult<SqlValue> abs_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> mod_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> pow_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> pi_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> round_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> sign_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
