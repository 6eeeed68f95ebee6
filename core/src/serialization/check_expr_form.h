#pragma once

// A check expression as a JSON tree, as the catalog's records carry it: True
// is "True"; Col, IsNull and IsNotNull {"Col": id}; Lit {"Lit": value}; Not
// {"Not": expr}; the binary kinds {"Add": [left, right]}; Regex {"Regex":
// {"col", "pattern", "negated", "case_insensitive"}}. The text form is
// write_json (schema_json_write.h); both read back with read_check_expr.

#include "core/src/error.h"
#include "core/src/schema/check_expr.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::core {

// InvalidArgument for an expression that could not be read back: a literal
// that cannot be (non-finite float, Decimal outside -2^63 .. 2^64-1), or a
// tree nested deeper than the readers' cap.
Result<platform::json::JsonValue> check_expr_to_json_value(const CheckExpr& expr);

}  // namespace rerazuder::core
