#pragma once

#include <Python.h>

#include "kit-python/src/arguments.h"
#include "kit-python/src/instance.h"
#include "kit-python/src/payloads.h"
#include "kit-python/src/py_err.h"
#include "platform/include/expected.h"

namespace rerazuder::kitpy {

using DatabaseObject = Instance<DatabasePayload>;
using TransactionObject = Instance<TransactionPayload>;
using SqlQueryHandleObject = Instance<SqlQueryHandlePayload>;

// The class objects (borrowed; built on first use, then kept for the life of
// the process), or the interpreter's error when it refuses to build one.
tl::expected<PyObject*, PyErr> database_type();
tl::expected<PyObject*, PyErr> transaction_type();
tl::expected<PyObject*, PyErr> sql_query_handle_type();

// New instances around their payloads; on failure the payload is released.
Outcome new_database_object(SharedKitDatabase kit);
Outcome new_transaction_object(TransactionPayload payload);
Outcome new_sql_query_handle_object(SqlQueryHandlePayload payload);

// `object` as a Database, or "'int' object is not an instance of 'Database'".
tl::expected<DatabaseObject*, PyErr> downcast_database(PyObject* object);

template <>
struct FromPython<DatabaseObject*> {
    static tl::expected<DatabaseObject*, PyErr> convert(PyObject* object) { return downcast_database(object); }
};

}  // namespace rerazuder::kitpy
