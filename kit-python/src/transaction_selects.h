#pragma once

// The Transaction's row reads: get_by_pk, and select and select_py over one
// table or named sub-selects, filtered by a friendly filter, ordered by an
// order string and cut by limit and offset. Every read sees the
// transaction's own staged writes.

#include <optional>
#include <string_view>
#include <vector>

#include "kit-core/include/schema/query_expr.h"
#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* get_by_pk[] = {"table", "pk_json"};
inline constexpr const char* select[] = {"table",   "filter_json", "order",    "limit",
                                         "offset",  "columns",     "distinct", "ctes_json"};
inline constexpr const char* select_py[] = {"table", "filter", "order", "limit", "offset", "columns", "distinct",
                                            "ctes"};
}  // namespace parameters

inline constexpr FunctionDescription kTransactionGetByPk{"Transaction", "get_by_pk", parameters::get_by_pk, 2};
inline constexpr FunctionDescription kTransactionSelect{"Transaction", "select", parameters::select, 1};
inline constexpr FunctionDescription kTransactionSelectPy{"Transaction", "select_py", parameters::select_py, 1};

Outcome transaction_get_by_pk(TransactionObject& self, const Arguments& args);
Outcome transaction_select(TransactionObject& self, const Arguments& args);
Outcome transaction_select_py(TransactionObject& self, const Arguments& args);

// The order string: comma-separated terms, each trimmed of Unicode white
// space, "+" or "-" leading for the direction, empty terms skipped.
std::vector<kit::OrderBy> parse_order(std::string_view order);

}  // namespace rerazuder::kitpy
