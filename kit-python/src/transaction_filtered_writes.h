#pragma once

// The writes of rows the caller does not name one by one: upsert with its
// on-conflict clause, and update_where and delete_where by friendly filter.
// They follow the row writes' order: arguments, JSON, then the closed check.

#include "kit-python/src/method_declaration.h"
#include "kit/include/transaction/write_rules.h"

namespace rerazuder::kitpy {

KITPY_METHOD(transaction, upsert, Exclusive, ("table", "row_json", "on_conflict_json", "returning_json"), "");
KITPY_METHOD(transaction, update_where, Exclusive, ("table", "filter_json", "patch_json", "returning_json"), "");
KITPY_METHOD(transaction, delete_where, Exclusive, ("table", "filter_json", "returning_json"), "");

// The on-conflict clause: null, "do_nothing", or an object naming
// do_nothing or do_update with its set. Its refusals are ValidationErrors
// without a kind prefix.
tl::expected<kit::OnConflict, PyErr> read_on_conflict(const platform::json::JsonValue& clause);

}  // namespace rerazuder::kitpy
