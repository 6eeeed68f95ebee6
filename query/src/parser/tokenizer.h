#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/include/expected.h"
#include "query/src/parser/dialect.h"
#include "query/src/parser/parse_error.h"
#include "query/src/parser/token.h"

namespace rerazuder::query::sql {

// Splits SQL text into tokens, white space and comments included (as
// Whitespace tokens). String literals come out with their escapes undone.
// An unterminated string, quoted identifier, dollar-quoted string or block
// comment, and a character that starts no token, are errors.
tl::expected<std::vector<Token>, SqlParseError> tokenize(std::string_view sql, Dialect dialect);
// The same, filling `reuse` (emptied first), whose storage a caller that
// tokenizes many texts keeps from one to the next.
tl::expected<std::vector<Token>, SqlParseError> tokenize(std::string_view sql, Dialect dialect,
                                                         std::vector<Token> reuse);

// The first token of the text that is no white space or comment, read
// without tokenizing the rest; none when there is no such token or the text
// fails to tokenize before it.
std::optional<Token> first_significant_token(std::string_view sql, Dialect dialect);

}  // namespace rerazuder::query::sql
