#pragma once

#include <Python.h>

#include <optional>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit-python/src/py_err.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {

// The friendly filter: an object of column conditions (a plain value for
// equality, or a one-entry object naming an operator) and the combinators
// "and", "or", "not", "exists" and "not_exists", read into the kit's query
// expression. Failures are Validation kit errors.
kit::KitResult<kit::Expr> parse_friendly_filter(const platform::json::JsonObject& filter);

// The operand of "exists", "not_exists" and "in_subquery": table, filter,
// columns, limit and offset; other keys are ignored.
kit::KitResult<kit::Select> parse_subquery(const platform::json::JsonValue& value);

// None, or filter text read as a JSON object and then as a friendly filter;
// a reading failure is a StorageError, a filter failure a ValidationError.
tl::expected<std::optional<kit::Expr>, PyErr> parse_optional_filter(PyObject* text);

}  // namespace rerazuder::kitpy
