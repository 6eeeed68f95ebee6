#pragma once

// The writes of rows the caller does not name one by one: upsert with its
// on-conflict clause, and update_where and delete_where by friendly filter.
// They follow the row writes' order: arguments, JSON, then the closed check.

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"
#include "kit/include/transaction/write_rules.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* upsert[] = {"table", "row_json", "on_conflict_json", "returning_json"};
inline constexpr const char* update_where[] = {"table", "filter_json", "patch_json", "returning_json"};
inline constexpr const char* delete_where[] = {"table", "filter_json", "returning_json"};
}  // namespace parameters

inline constexpr FunctionDescription kTransactionUpsert{"Transaction", "upsert", parameters::upsert, 4};
inline constexpr FunctionDescription kTransactionUpdateWhere{"Transaction", "update_where", parameters::update_where,
                                                             4};
inline constexpr FunctionDescription kTransactionDeleteWhere{"Transaction", "delete_where", parameters::delete_where,
                                                             3};

Outcome transaction_upsert(TransactionObject& self, const Arguments& args);
Outcome transaction_update_where(TransactionObject& self, const Arguments& args);
Outcome transaction_delete_where(TransactionObject& self, const Arguments& args);

// The on-conflict clause: null, "do_nothing", or an object naming
// do_nothing or do_update with its set. Its refusals are ValidationErrors
// without a kind prefix.
tl::expected<kit::OnConflict, PyErr> read_on_conflict(const platform::json::JsonValue& clause);

}  // namespace rerazuder::kitpy
