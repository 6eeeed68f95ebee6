#pragma once

// The small text cuts of the statements the command front reads itself:
// no syntax tree, only trimming, fixed separators and quote stripping.
// Offsets found in a lowercased copy cut the text as written: both have the
// same length.

#include <string>
#include <string_view>
#include <vector>

#include "query/src/records/query_error.h"

namespace rerazuder::query::commands {

// Trim, every trailing ";" removed, trim again.
std::string_view clean(std::string_view text);

// Every leading and trailing single or double quote removed.
std::string_view unquote(std::string_view text);

// Every leading and trailing single quote removed.
std::string_view unquote_single(std::string_view text);

// Split at every comma; each item trimmed, then its leading and trailing
// double quotes removed. An empty text gives one empty item.
std::vector<std::string> split_quoted_list(std::string_view text);

// The text between the outer single quotes of the cleaned text, literally
// (a doubled quote stays two quotes); "expected single-quoted JSON".
QueryResult<std::string_view> parse_single_quoted_literal(std::string_view text);

}  // namespace rerazuder::query::commands
