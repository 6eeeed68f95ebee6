#pragma once

// upper() and lower(): the full default (root-locale) Unicode case mappings
// through ICU, so a character may map to several ('ß' to "SS") and a
// capital sigma lower-cases to 'ς' at the end of a word (Final_Sigma).
// Invalid UTF-8 reads as U+FFFD. ILIKE keeps its own simple mapping
// (pattern_match.h's simple_lowercase).

#include <span>
#include <string>
#include <string_view>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

enum class CaseMapping : std::uint8_t { Upper, Lower };

// The text mapped, or ResourceLimitExceeded when the result would pass
// `byte_limit`.
QueryResult<std::string> map_case(std::string_view text, CaseMapping mapping, std::uint64_t byte_limit);
// The Unicode version of the case tables in use ("15.0" for ICU 72).
std::string case_mapping_unicode_version();

QueryResult<SqlValue> upper_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> lower_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
