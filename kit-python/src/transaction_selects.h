#pragma once

// The Transaction's row reads: get_by_pk, and select and select_py over one
// table or named sub-selects, filtered by a friendly filter, ordered by an
// order string and cut by limit and offset. Every read sees the
// transaction's own staged writes.

#include <optional>
#include <string_view>
#include <vector>

#include "kit-core/include/schema/query_expr.h"
#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(transaction, get_by_pk, Shared, ("table", "pk_json"), "");
KITPY_METHOD(transaction, select, Shared,
             ("table", "filter_json=None", "order=None", "limit=None", "offset=None", "columns=None",
              "distinct=False", "ctes_json=None"),
             "");
KITPY_METHOD(transaction, select_py, Shared,
             ("table", "filter=None", "order=None", "limit=None", "offset=None", "columns=None", "distinct=False",
              "ctes=None"),
             R"(Run a SELECT and return the rows as Python dicts directly. `filter` and
`ctes` are Python objects (dict / list, or `None`); the result rows are
built straight into Python dicts with no JSON-string intermediary.)");

// The order string: comma-separated terms, each trimmed of Unicode white
// space, "+" or "-" leading for the direction, empty terms skipped.
std::vector<kit::OrderBy> parse_order(std::string_view order);

}  // namespace rerazuder::kitpy
