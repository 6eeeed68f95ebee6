#pragma once

// The statement text's canonical form and the small readers that classify
// a text before it is parsed. None keeps state or fails.
//
// normalize_sql_text: every run of white space and every comment outside
// quoted runs becomes at most one space; everything else passes byte for
// byte. Its dollar-quote rule (a tag of letters, digits and underscores not
// starting with a digit) and its E'' escapes are its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rerazuder::query::rewrite {

std::string normalize_sql_text(std::string_view text);

// One trigger definition with a BEGIN ... END body: plain substring tests.
bool is_create_trigger_with_body(std::string_view text);
bool is_explain_analyze(std::string_view text);
// "prepare ", "execute " or "deallocate " (one space byte), any case.
bool classify_prepare_execute(std::string_view text);
// The name after PREPARE or DEALLOCATE, quotes stripped from its ends.
std::optional<std::string> read_statement_name(std::string_view text);
// SHA-256 of the normalised text.
std::array<std::uint8_t, 32> statement_fingerprint(std::string_view text);

}  // namespace rerazuder::query::rewrite
