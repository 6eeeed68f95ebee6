#pragma once

// The bound constants our function calls take besides their arguments: the
// leading argument-type constant, CAST's specification and string_agg's sort
// specification. Their encodings belong to the function bodies; this file is
// the translator's one place that spells them.

#include <string>
#include <vector>

#include "query/src/functions/type_constant.h"
#include "query/src/plan/data_type.h"
#include "query/src/plan/ir.h"

namespace rerazuder::query::translate {

// One byte per argument: its type code, the high bit set for a literal.
std::string encode_argument_types(const std::vector<const plan::Expr*>& args);

// CAST(from AS to)'s specification value.
plan::Value cast_spec(const plan::DataType& from, const plan::DataType& to);

// string_agg's sort specification: per sort key, descending and NULLS FIRST.
plan::Value string_agg_sort_spec(const std::vector<bool>& descending, const std::vector<bool>& nulls_first);

}  // namespace rerazuder::query::translate
