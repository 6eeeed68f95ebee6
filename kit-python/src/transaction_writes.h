#pragma once

// The Transaction's row writes: insert, insert_returning, insert_many,
// insert_many_py, update, delete and truncate. Each converts its arguments,
// reads its JSON, and only then refuses a closed transaction, so a faulty
// argument reports its own error whatever the state.

#include <vector>

#include "kit-python/src/method_declaration.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {

KITPY_METHOD(transaction, insert, Exclusive, ("table", "row_json"), "");
KITPY_METHOD(transaction, insert_returning, Exclusive, ("table", "row_json", "returning_json"), "");
KITPY_METHOD(transaction, insert_many, Exclusive, ("table", "rows_json"),
             R"(Insert many rows in this single transaction. `rows_json` is a JSON array of
row objects; returns a list of the inserted rows (with defaults applied).)");
KITPY_METHOD(transaction, insert_many_py, Exclusive, ("table", "rows"),
             R"(Insert many rows from a Python list of dicts, returning the inserted rows
as Python dicts. This is the direct-conversion path: each dict is read
straight into the kit row shape and each result row is built straight into
a Python dict, with no JSON-string intermediary.)");
KITPY_METHOD(transaction, update, Exclusive, ("table", "pk_json", "patch_json"), "");
KITPY_METHOD(transaction, delete, Exclusive, ("table", "pk_json"), "");
KITPY_METHOD(transaction, truncate, Exclusive, ("table"), "");

// One JSON object text per row, in order.
Outcome py_row_texts(const std::vector<platform::json::JsonObject>& rows);

}  // namespace rerazuder::kitpy
