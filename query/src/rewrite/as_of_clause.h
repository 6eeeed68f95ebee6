#pragma once

// The AS OF EPOCH clause of a statement text: FROM or JOIN, a table (a
// plain identifier of ASCII letters, digits and "_", or a double-quoted name
// without quotes inside; never a qualified name), AS OF EPOCH and decimal
// digits, matched in any case with white space (Unicode's included) between
// the words and a word boundary at both ends. String literals ('', E'',
// $tag$), quoted identifiers and comments are stepped over, so a clause
// written inside one is no clause. The rewrite replaces the clause by the
// historical table's name under an alias that keeps the old name working.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "query/src/records/query_error.h"

namespace rerazuder::query::rewrite {

struct AsOfClause {
    // The table's name, double quotes removed.
    std::string table;
    std::uint64_t epoch = 0;
    // Rewrites the text for the historical table's registered name.
    std::string rewrite(std::string_view temporary_name) const;

    // Internal: the parts of the match.
    std::string text;
    std::size_t begin = 0;  // where FROM / JOIN starts
    std::size_t end = 0;    // past the clause and the alias it consumed
    std::string keyword;    // FROM or JOIN as written
    std::string alias;
    // An epoch beyond 64 bits or an explicit AS without a name: reported
    // after the caller's own checks, in the clause's order.
    std::optional<QueryError> refusal;
};

// Nothing when the text holds no clause; a Schema error for two clauses
// ("AS OF EPOCH currently supports one historical table per query"). The
// clause's refusal holds "AS OF epoch: number too large to fit in target
// type" or "AS OF EPOCH AS requires an alias".
QueryResult<std::optional<AsOfClause>> find_as_of_clause(std::string_view text);

}  // namespace rerazuder::query::rewrite
