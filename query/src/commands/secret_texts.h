#pragma once

// Statements that carry a password (CREATE USER, ALTER USER) are kept
// nowhere as written: whatever records their text (the registry's
// fingerprint) takes it with every single-quoted literal replaced by
// '***', since a fast hash of a short password can be reversed.

#include <optional>
#include <string>
#include <string_view>

namespace rerazuder::query::commands {

// The text with its quoted literals masked when its first two words are
// CREATE USER or ALTER USER (any case, any spacing); nothing otherwise.
std::optional<std::string> redacted_account_text(std::string_view text);

// A parser's message about such a text without the token it found, which
// may be the password: "expected X, found Y" becomes "expected X"; a
// message that still quotes anything becomes "invalid statement".
std::string account_parse_message(std::string_view message);

}  // namespace rerazuder::query::commands
