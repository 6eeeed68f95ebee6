#pragma once

// The committed rows an UPDATE's or DELETE's WHERE can choose, named by its
// primary key: among the WHERE's conjuncts, key = v, key IN (...) and, for
// an integer key, BETWEEN, >, >=, <, <= with literals the key column stores
// as written. The rows holding those keys include every row the WHERE can
// choose; the whole WHERE is still evaluated on each of them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct KeyCandidates {
    std::vector<std::string> points;  // index key bytes; the union of their rows
    bool by_points = false;
    std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    bool by_range = false;
};

// None: no conjunct names the key (every row is a candidate).
std::optional<KeyCandidates> key_candidates(const sql::Expr* where, const core::Schema& schema,
                                            const RegisteredQuery& query);

// The primary key when it is one column, else none: rows of a table keyed by
// several columns are matched by row id and staging position alone.
const core::ColumnDef* single_key_column(const core::Schema& schema);

}  // namespace rerazuder::query
