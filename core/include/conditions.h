#pragma once

// Conditions a read is narrowed by: query conditions, set members, the key
// bytes of a value and column search operators. They describe; reads.h runs
// them (and holds a table's own condition lists).

#include "core/src/sorted_run/search/column_search_ops.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/search/set_member.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
