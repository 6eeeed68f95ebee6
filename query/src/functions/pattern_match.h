#pragma once

// LIKE, ILIKE and GLOB over Unicode scalar values, and REGEXP through RE2. Both matchers are
// iterative with one backtrack point (the last '%' or '*'): O(n*m) at worst,
// no recursion, whatever the pattern.
//
// LIKE is case-sensitive; ILIKE lower-cases both sides by the simple Unicode
// mapping first. Without ESCAPE nothing escapes; the escape is one
// character. GLOB is case-sensitive with '*', '?' and '[...]' classes and no
// escape character.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "query/src/functions/call.h"
#include "query/src/functions/sql_value.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

// How LIKE compares ordinary (unescaped) characters.
enum class LikeCase : std::uint8_t {
    // Exactly (the operator LIKE).
    Sensitive,
    // After folding ASCII capitals (the explicit like() function).
    AsciiFold,
    // Both sides by the simple Unicode lower-case mapping (ILIKE).
    SimpleLower,
};

// What a long match answers to: the statement's checkpoint every 256 steps,
// and an optional step budget (0: none) whose excess fails with
// ResourceLimitExceeded for `budget_resource`.
struct MatchControl {
    const Checkpoint* checkpoint = nullptr;
    std::uint64_t max_steps = 0;
    const char* budget_resource = "SQL LIKE matcher steps";
    // Also poll before the first step (a caller that checkpoints per match).
    bool poll_at_start = false;
};

// Over decoded characters. A character equal to the escape is looked at
// first: the next pattern character then compares exactly; an escape ending
// the pattern matches only the end of the text. '_' is any one character,
// '%' any run.
QueryResult<bool> like_match(std::u32string_view text, std::u32string_view pattern, std::optional<char32_t> escape,
                             LikeCase mode, const MatchControl& control = {});
// The same over UTF-8 texts, each invalid sequence read as U+FFFD. The
// last pattern's reading is kept on the thread for the next call, and an
// ASCII text is matched as its bytes.
QueryResult<bool> like_match_text(std::string_view text, std::string_view pattern, std::optional<char32_t> escape,
                                  LikeCase mode, const MatchControl& control = {});
// '*' any run, '?' any one character, '[...]' a class ('^' or '!' negates;
// the first member is literal even when ']' or '-'; ranges by code point);
// a '[' that opens no complete class is an ordinary character.
QueryResult<bool> glob_match(std::u32string_view pattern, std::u32string_view text,
                             const MatchControl& control = {});

// UTF-8 into scalar values, each invalid sequence (maximal subpart) as U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
// The simple Unicode lower-case mapping of one character (itself when none).
char32_t simple_lowercase(char32_t c);

// rz$like(text, pattern[, escape]) and rz$ilike: Int64 1/0, NULL when the
// text, the pattern or the escape is NULL; an escape that is not one
// character fails "ESCAPE must be a single character".
QueryResult<SqlValue> like_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> ilike_body(const CallContext& call, std::span<const SqlArg> args);
// The callable like(pattern, text[, escape]): pattern first, ASCII letters
// folded; Int64 1/0, NULL when the pattern or the text is NULL. The escape
// is the first character of the third argument; a NULL or empty one means
// none. Never fails but when the statement stops.
QueryResult<SqlValue> like_call_body(const CallContext& call, std::span<const SqlArg> args);
// rz$regexp(pattern, text): Int64 1 when the pattern matches anywhere in
// the text, else 0; NULL when either is NULL. A pattern RE2 refuses (bad
// syntax, a compiled form over 10 MiB, nesting deeper than 250) gives 0.
// Matching is linear in the text.
QueryResult<SqlValue> regexp_body(const CallContext& call, std::span<const SqlArg> args);
bool regexp_search(std::string_view pattern, std::string_view text);
// The pattern with \d \D \w \W \s \S outside classes as Unicode classes.
std::string unicode_regexp_classes(std::string_view pattern);
// rz$glob(pattern, text): Int64 1/0, NULL when either is NULL.
QueryResult<SqlValue> glob_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
