#pragma once

// Cutting a text into its statements at the semicolons that stand outside
// quoted runs, dollar-quoted runs and comments. Pieces keep their text,
// surrounding white space and closing semicolon; a piece that is empty or
// only a semicolon once trimmed is never emitted. Keywords are not looked
// at: whether a trigger body may be split is decided before.
//
// This scanner's rules are its own (a dollar tag of letters and digits
// only; a line comment comes out as hyphens of its length), distinct from
// the normaliser's and the function rewrite's: the three are kept apart.

#include <string>
#include <string_view>
#include <vector>

namespace rerazuder::query::rewrite {

std::vector<std::string> split_sql_statements(std::string_view text);

}  // namespace rerazuder::query::rewrite
