#pragma once

// Diagnostics only: the SQL-layer error's variant name and its payload,
// tuple variants in parentheses, record variants with field names in braces:
// `Schema("no table t")`, `QueryIdConflict { query_id: 00..ff }`,
// `QueryRegistryFull`. Texts are quoted with \" \\ \n \r \t escaped.

#include <string>

#include "query/src/records/query_error.h"

namespace rerazuder::query {

std::string debug_text(const QueryError& error);

}  // namespace rerazuder::query
