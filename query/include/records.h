#pragma once

// The SQL layer's errors (`QueryError`), hybrid conditions (and their
// engine form) and the text of an SQL value.

#include "query/include/records/value_text.h"
#include "query/include/records/hybrid_condition.h"
#include "query/include/records/hybrid_conditions_engine.h"
#include "query/include/records/query_error.h"
