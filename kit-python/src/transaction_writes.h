#pragma once

// The Transaction's row writes: insert, insert_returning, insert_many,
// insert_many_py, update, delete and truncate. Each converts its arguments,
// reads its JSON, and only then refuses a closed transaction, so a faulty
// argument reports its own error whatever the state.

#include <vector>

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* insert[] = {"table", "row_json"};
inline constexpr const char* insert_returning[] = {"table", "row_json", "returning_json"};
inline constexpr const char* insert_many[] = {"table", "rows_json"};
inline constexpr const char* insert_many_py[] = {"table", "rows"};
inline constexpr const char* update[] = {"table", "pk_json", "patch_json"};
inline constexpr const char* delete_[] = {"table", "pk_json"};
inline constexpr const char* truncate[] = {"table"};
}  // namespace parameters

inline constexpr FunctionDescription kTransactionInsert{"Transaction", "insert", parameters::insert, 2};
inline constexpr FunctionDescription kTransactionInsertReturning{"Transaction", "insert_returning",
                                                                 parameters::insert_returning, 3};
inline constexpr FunctionDescription kTransactionInsertMany{"Transaction", "insert_many", parameters::insert_many, 2};
inline constexpr FunctionDescription kTransactionInsertManyPy{"Transaction", "insert_many_py",
                                                              parameters::insert_many_py, 2};
inline constexpr FunctionDescription kTransactionUpdate{"Transaction", "update", parameters::update, 3};
inline constexpr FunctionDescription kTransactionDelete{"Transaction", "delete", parameters::delete_, 2};
inline constexpr FunctionDescription kTransactionTruncate{"Transaction", "truncate", parameters::truncate, 1};

Outcome transaction_insert(TransactionObject& self, const Arguments& args);
Outcome transaction_insert_returning(TransactionObject& self, const Arguments& args);
Outcome transaction_insert_many(TransactionObject& self, const Arguments& args);
Outcome transaction_insert_many_py(TransactionObject& self, const Arguments& args);
Outcome transaction_update(TransactionObject& self, const Arguments& args);
Outcome transaction_delete(TransactionObject& self, const Arguments& args);
Outcome transaction_truncate(TransactionObject& self, const Arguments& args);

// One JSON object text per row, in order.
Outcome py_row_texts(const std::vector<platform::json::JsonObject>& rows);

}  // namespace rerazuder::kitpy
