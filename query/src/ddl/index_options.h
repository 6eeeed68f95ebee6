#pragma once

// The WITH (name = value, ...) list of CREATE INDEX as the engine's index
// options for the chosen kind. Records are created with their defaults on
// the first option that needs them; ranges are judged afterwards, per index
// definition, by the engine's option check.

#include <vector>

#include "core/include/schema.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::ddl {

// A diskann_alpha above 32 bits is kept as the largest 32-bit value, which
// the engine's range check refuses like any other value out of range.
QueryResult<core::IndexOptions> parse_index_options(core::IndexKind kind, const std::vector<sql::Expr>& items);

}  // namespace rerazuder::query::ddl
