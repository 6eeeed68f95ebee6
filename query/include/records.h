#pragma once

// The SQL layer's errors (`QueryError`), hybrid conditions and the text of
// an SQL value.

#include "query/src/functions/value_text.h"
#include "query/src/records/hybrid_condition.h"
#include "query/src/records/query_error.h"
