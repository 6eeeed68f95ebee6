#pragma once

// The kit's own query evaluator: selects, aggregates and search
// specifications.

#include "kit/include/query/aggregate_execution.h"
#include "kit/include/query/search_spec.h"
#include "kit/include/query/select_execution.h"
