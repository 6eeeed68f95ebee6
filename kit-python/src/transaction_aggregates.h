#pragma once

// The Transaction's aggregate and join reads: grouped aggregates with a
// friendly filter before and after grouping, and joins by a serialized join
// query. A closed transaction is refused before any JSON is read.

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* aggregate[] = {"table", "aggregates_json", "filter_json", "group_by", "having_json"};
inline constexpr const char* join[] = {"query_json"};
}  // namespace parameters

inline constexpr FunctionDescription kTransactionAggregate{"Transaction", "aggregate", parameters::aggregate, 2};
inline constexpr FunctionDescription kTransactionJoin{"Transaction", "join", parameters::join, 1};

Outcome transaction_aggregate(TransactionObject& self, const Arguments& args);
Outcome transaction_join(TransactionObject& self, const Arguments& args);

}  // namespace rerazuder::kitpy
