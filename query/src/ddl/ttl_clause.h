#pragma once

// The time-to-live clause written after CREATE TABLE's column list,
// "TTL_COLUMN at TTL '30 days'". The SQL parser never sees it: it is cut
// from the text once, before parsing, and applied to the new table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "query/src/records/query_error.h"

namespace rerazuder::query::ddl {

struct TtlClause {
    std::string column;             // as written, double quotes removed
    std::int64_t duration_nanos = 0;  // 1 .. 2^63 - 1
};

struct TtlCut {
    std::string text;  // what the parser reads
    std::optional<TtlClause> clause;
};

// A text that does not begin with CREATE TABLE, has no ")", or whose tail
// after the last ")" does not begin with "ttl_column " comes back whole and
// without a clause; a clause that is there but malformed is a Schema error.
QueryResult<TtlCut> parse_ttl_clause(std::string_view text);

}  // namespace rerazuder::query::ddl
