#pragma once

// The Transaction's aggregate and join reads: grouped aggregates with a
// friendly filter before and after grouping, and joins by a serialized join
// query. A closed transaction is refused before any JSON is read.

#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(transaction, aggregate, Shared,
             ("table", "aggregates_json", "filter_json=None", "group_by=None", "having_json=None"),
             R"(Run an aggregate / group-by / having query. `aggregates_json` is a JSON
array of `{func, column?, alias}`; `filter_json`/`having_json` use the same
friendly filter shape as `select`. Returns one JSON row per group.)");
KITPY_METHOD(transaction, join, Shared, ("query_json"),
             R"(Run a nested-loop join described by a serialized `JoinQuery`. Returns one
JSON object per combined row, keyed by table alias (see `JoinQuery`).)");

}  // namespace rerazuder::kitpy
