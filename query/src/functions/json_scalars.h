#pragma once

// Row bodies of the sixteen JSON scalar functions (and, through the
// registry's aliases, their jsonb_ names, which are the same functions over
// the same text). A document argument is parsed, a path argument parsed as a
// path, a value argument converted (text stays a string). Bad input gives
// NULL (json_valid 0, json_error_position a position); the only failure is a
// result over the statement's byte limit, refused before it is built.

#include <span>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

QueryResult<SqlValue> json_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_valid_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_extract_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_type_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_array_length_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_quote_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_array_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_object_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_patch_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_pretty_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_error_position_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_array_insert_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_set_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_insert_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_replace_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> json_remove_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
