#pragma once

// The function forms the executor does not run as written, rewritten in the
// text before parsing: max/min with two or more arguments become
// __rerazuder_scalar_max/min, group_concat becomes string_agg, and total(x)
// becomes coalesce(cast(sum(x) ... as double), 0.0), FILTER and OVER kept.
// Quoted runs and comments are copied untouched; this scanner's quoting
// rules (no backslash escapes, backquotes and brackets ordinary, any
// letters/digits/underscores as a dollar tag) are its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rerazuder::query::rewrite {

std::string rewrite_scalar_min_max(std::string_view text);

struct ClosingParen {
    std::size_t position = 0;
    std::size_t commas = 0;  // at depth one
};
// The partner of the "(" at `open`; none when unbalanced or a quoted run or
// line comment never ends.
std::optional<ClosingParen> find_closing_paren(std::string_view text, std::size_t open);
// The position after any FILTER (...) and OVER (...) / OVER name clauses
// that follow `position`; `position` itself when none.
std::size_t skip_filter_over_clauses(std::string_view text, std::size_t position);

}  // namespace rerazuder::query::rewrite
