#pragma once

// quote, unhex, unistr, unistr_quote and soundex (hex is text_bodies.h's
// hex_upper_body). quote writes a value as an SQL literal: NULL, text in
// single quotes with each quote doubled, bytes as X'..' in upper-case hex,
// anything else by its text form. unhex reads hexadecimal (optionally
// ignoring the bytes of a second text) back to UTF-8 text; unistr decodes
// \XXXX, \uXXXX, \+XXXXXX, \UXXXXXXXX and \\ escapes; unistr_quote escapes
// control characters and backslashes, then quotes. Bad input gives NULL; a
// result over the value byte limit fails the call.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

std::optional<std::string> unhex_text(std::string_view text, std::string_view ignore);
std::optional<std::string> unistr_decode(std::string_view text);
std::string soundex_code(std::string_view text);

QueryResult<SqlValue> quote_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> unhex_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> unistr_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> unistr_quote_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> soundex_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
