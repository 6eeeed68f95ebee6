#pragma once

// Row bodies of the text functions, pure over `SqlValue` (glob's is
// pattern_match.h's glob_body, abs's numeric.h's, upper and lower
// case_mapping.h's): the bodies the function table's rows of these names
// call, never SQLite's built-ins. Characters are Unicode scalar values; an
// invalid UTF-8 sequence reads as U+FFFD (one per maximal subpart), so no
// result holds invalid UTF-8. None fails but at the statement byte limit.
//   concat: the text forms of the non-NULL arguments joined; never NULL.
//   concat_ws: the present arguments after the first joined by it; NULL
//     when the separator is NULL.
//   char: one character per argument's low 32 bits read as an integer;
//     NULL, surrogates and values above U+10FFFF contribute nothing.
//   instr: 1-based character position of the first occurrence, 0 if none,
//     1 for an empty needle.
//   length / octet_length: bytes of a blob, else characters / UTF-8 bytes
//     of the text form.
//   replace: every non-overlapping occurrence replaced, left to right.
//   substr: characters from a 1-based start (0 as 1, negative from the
//     end, clamped) for an optional length; saturating arithmetic.
//   typeof: "null", "integer", "real", "text" or "blob" by declared type.
//   unicode: the first character's code point; NULL for the empty text.
//   ltrim / rtrim / trim: characters of the set (default one space)
//     removed at the start, the end or both.
//   hex_upper: upper-case hexadecimal digits of the argument's bytes (a
//     number by its text form); NULL gives the empty text.

#include <span>
#include <string>
#include <string_view>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

QueryResult<SqlValue> concat_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> concat_ws_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> char_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> instr_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> length_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> octet_length_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> replace_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> substr_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> typeof_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> unicode_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> ltrim_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> rtrim_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> trim_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> hex_upper_body(const CallContext& call, std::span<const SqlArg> args);

// Characters [begin, end) of `chars` appended as UTF-8.
void append_chars_utf8(std::string& out, std::u32string_view chars, std::size_t begin, std::size_t end);

}  // namespace rerazuder::query::functions
