#pragma once

// Small readers the modules share over what a scan request carries: a
// literal as text or as a double, the equalities that name a query
// rectangle, the rtree_intersects calls that do, boolean module options,
// and the token runs of a text.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/src/arrow/schema.h"
#include "query/src/plan/ir.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::external {

// A non-null text literal's text; a binary one's bytes when valid UTF-8.
std::optional<std::string> literal_as_text(const plan::Expr& literal);
// A non-null float or integer literal as a double (UInt64 only up to
// 2^63 - 1); nothing for null, booleans, Float16, decimals, text.
std::optional<double> literal_as_f64(const plan::Expr& literal);

// `query_min_x`, `query_max_x`, `query_min_y` or `query_max_y` (byte-exact)
// equal to a number, in either order; the expression's column references
// index `schema`.
std::optional<std::pair<std::string, double>> query_rect_filter(const plan::Expr& expr, const arrow::Schema& schema);

struct QueryRectangle {
    double min_x = 0;
    double max_x = 0;
    double min_y = 0;
    double max_y = 0;
    friend bool operator==(const QueryRectangle&, const QueryRectangle&) = default;
};

// rtree_intersects (any ASCII case) of min_x, max_x, min_y, max_y and four
// numbers, for each filter that is one, in order; the others are skipped.
std::vector<QueryRectangle> collect_rtree_rectangles(const std::vector<const plan::Expr*>& filters,
                                                     const arrow::Schema& schema);

// "1", "on", "yes", "true" and "0", "no", "off", "false" in any ASCII case,
// nothing trimmed; Schema "expected boolean option value, got {quoted}".
QueryResult<bool> parse_bool_option(std::string_view text);

// Each maximal run of ASCII letters and digits with its byte offsets
// (end exclusive), in text order.
struct TokenRun {
    std::string_view text;
    std::size_t start = 0;
    std::size_t end = 0;
};
void split_token_runs(std::string_view text, const std::function<void(const TokenRun&)>& step);

}  // namespace rerazuder::query::external
