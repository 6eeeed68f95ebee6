#pragma once

// The body of each extended function kind: the one place a kind meets its
// evaluation. A family adds its bodies here and its rows appear in the
// function table with them.

#include "query/src/functions/call.h"
#include "query/src/functions/extended_kind.h"

namespace rerazuder::query::functions {

// nullptr for a kind whose body is not built.
ScalarBody extended_body(ExtendedFunctionKind kind);

}  // namespace rerazuder::query::functions
