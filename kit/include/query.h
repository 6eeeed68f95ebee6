#pragma once

// The kit's own query evaluator: selects, aggregates and search
// specifications.

#include "kit/src/query/aggregate_execution.h"
#include "kit/src/query/search_spec.h"
#include "kit/src/query/select_execution.h"
