#pragma once

// Statements that carry a password (CREATE USER, ALTER USER) are kept
// nowhere as written: whatever records their text (the registry's
// fingerprint) takes it with every single-quoted literal replaced by
// '***', since a fast hash of a short password can be reversed.

#include <optional>
#include <string>
#include <string_view>

namespace rerazuder::query::admin {

// The text with its quoted literals masked when its first two words are
// CREATE USER or ALTER USER (any case, any spacing); nothing otherwise.
std::optional<std::string> redacted_account_text(std::string_view text);

}  // namespace rerazuder::query::admin
