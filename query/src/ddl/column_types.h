#pragma once

// The engine column type of a declared SQL type. The type words keep their
// meaning as written: a word with no exact engine counterpart is refused,
// never mapped to a near one (FLOAT4 is not REAL), and lengths, precisions
// and scales are dropped.

#include <string>
#include <vector>

#include "core/include/values.h"
#include "query/src/parser/ast.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::ddl {

// "unsupported column type: {base}" for a word outside the table, the base
// being the printed type lowered, cut before its first "(" and trimmed.
QueryResult<core::TypeId> sql_type_to_type_id(const sql::DataType& type);

// The names of ENUM members in declaration order (a member's value dropped).
std::vector<std::string> enum_member_names(const sql::DataType& type);

}  // namespace rerazuder::query::ddl
